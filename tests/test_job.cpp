#include "test_job.h"

namespace siltra::test {

TestJob::TestJob(const TempDir& dir, const FormatTable& table)
    : store(dir.str() + "/prefs.plist"), writer(table), indexPages(table), controller(store, logs, stats, writer, table) {
    controller.addObserver(&indexPages);
    store.setArgument("saveFolder", PValue(dir.str() + "/out"));
    controller.setRunningFromCommandLine(true);
    controller.loadSettings();
    controller.settings.spotlightComments = 0;
}

}  // namespace siltra::test
