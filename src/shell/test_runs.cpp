// The list page's single tests behind their wait boxes.
#include "shell/test_runs.h"

#include <atomic>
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

// Runs `test` behind a cancellable wait box; its result lives as long as the worker needs it, and
// the worker is handed the box's cancel flag, which it keeps alive itself.
template <typename Outcome, typename Test>
BoxedTest<Outcome> BehindWaitBox(QWidget* parent, const QString& text, Test test) {
    auto outcome = std::make_shared<Outcome>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const WaitResult result = RunWaitBox(
        parent, text, kTestStartDelayMs, [outcome, cancel, test] { *outcome = test(cancel.get()); }, cancel);
    BoxedTest<Outcome> boxed;
    boxed.cancelled = result == WaitResult::Cancelled;
    if (result == WaitResult::Finished) {
        boxed.outcome = *outcome;
    }
    return boxed;
}

}  // namespace

BoxedTest<SingleTestOutcome> RunProxyTest(QWidget* parent, int32_t index, bool forceValid) {
    const QString text = QString::fromStdString(TestingProxyText(HostAt(index)));
    return BehindWaitBox<SingleTestOutcome>(
        parent, text, [index, forceValid](const std::atomic<bool>* cancel) {
            return forceValid ? ForceValidAt(index, cancel) : TestProxyAt(index, cancel);
        });
}

BoxedTest<UrlTestOutcome> RunUrlTest(QWidget* parent, int32_t index, const std::string& url, int n) {
    return BehindWaitBox<UrlTestOutcome>(
        parent, QString::fromLatin1(kTestingUrlText),
        [index, url, n](const std::atomic<bool>* cancel) { return TestUrlAt(index, url, n, cancel); });
}
