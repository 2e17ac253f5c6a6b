// The first run's status line.
#include "app/first_run.h"

#include "relay/no_proxy.h"
#include "state/activity_table.h"
#include "state/proxy_list.h"

namespace {

bool ListHoldsAProxy() {
    ProxyReadLock lock;
    return ProxyList::Count() > 0;
}

// The relay's line after it answered a browser while the list was empty.
const std::string& RelayEmptyListLine() {
    static const std::string line = AnswerWithoutProxy(ListStanding{}, 0, false).line;
    return line;
}

}  // namespace

FirstRunLine::FirstRunLine(std::string text) : text_(std::move(text)) {}

FirstRunLine::~FirstRunLine() {
    ActivityTable::Release(slot_);
}

void FirstRunLine::Refresh(bool firstRun) {
    if (over_ || !firstRun) {
        return;
    }
    if (ListHoldsAProxy() || ActivityTable::Shows(RelayEmptyListLine())) {
        ActivityTable::Release(slot_);
        slot_ = -1;
        over_ = true;
        return;
    }
    if (slot_ < 0) {
        slot_ = ActivityTable::Acquire();
        ActivityTable::SetText(slot_, text_);
    }
}
