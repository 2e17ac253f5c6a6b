// The terminal's line for a demoted proxy.
#include "headless/demotion_notice.h"

#include "state/user_messages.h"

namespace {

void ShowDemotion(const ProxyDemotion& demotion) {
    // Never waits: the hook runs on the relay thread whose failure demoted the proxy.
    ShowUserMessage(kAppCaption, MessageIcon::Warning, DemotionNoticeText(demotion), false);
}

}  // namespace

std::string DemotionNoticeText(const ProxyDemotion& demotion) {
    std::string host = demotion.host;
    for (char& c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    return host + ":" + std::to_string(demotion.port) + " stopped working (" +
           std::to_string(demotion.failures) + (demotion.failures == 1 ? " failure" : " failures") +
           " in a row, the last: " + demotion.reason + "); it is skipped until a test finds it working again";
}

void ShowDemotionsAsMessages() {
    SetDemotionHook(ShowDemotion);
}
