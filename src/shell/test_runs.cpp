// The list page's single tests behind their wait boxes.
#include "shell/test_runs.h"

#include <cstring>
#include <memory>

#include "listing/list_texts.h"
#include "shell/wait_box.h"
#include "state/proxy_list.h"

namespace {

std::string HostAt(int32_t index) {
    ProxyListLock lock;
    if (index < 0 || index >= ProxyList::Count()) {
        return {};
    }
    const ProxyRecord& record = ProxyList::Records()[index];
    return std::string(record.host, strnlen(record.host, sizeof record.host));
}

// Runs `test` behind a wait box; its result lives as long as the worker needs it.
template <typename Outcome, typename Test>
std::optional<Outcome> BehindWaitBox(QWidget* parent, const QString& text, Test test) {
    auto outcome = std::make_shared<Outcome>();
    const WaitResult result =
        RunWaitBox(parent, text, kTestStartDelayMs, [outcome, test] { *outcome = test(); });
    if (result != WaitResult::Finished) {
        return std::nullopt;
    }
    return *outcome;
}

}  // namespace

std::optional<SingleTestOutcome> RunProxyTest(QWidget* parent, int32_t index, bool forceValid) {
    const QString text = QString::fromStdString(TestingProxyText(HostAt(index)));
    return BehindWaitBox<SingleTestOutcome>(
        parent, text, [index, forceValid] { return forceValid ? ForceValidAt(index) : TestProxyAt(index); });
}

std::optional<UrlTestOutcome> RunUrlTest(QWidget* parent, int32_t index, const std::string& url, int n) {
    return BehindWaitBox<UrlTestOutcome>(parent, QString::fromLatin1(kTestingUrlText),
                                         [index, url, n] { return TestUrlAt(index, url, n); });
}
