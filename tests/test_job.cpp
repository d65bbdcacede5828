/*
 * Builds a job whose settings file, output folder and results log all live in one temporary
 * folder. The constructor links the controller to the store, logs, stats, writer and index pages.
 * loggedFinds then reads the controller's results log back as rows of columns.
 */
#include "test_job.h"

#include <sstream>

namespace siltra::test {

TestJob::TestJob(const TempDir& dir, const FormatTable& table)
    : store(dir.str() + "/prefs.plist"), writer(table), indexPages(table), controller(store, logs, stats, writer, table) {
    controller.addObserver(&indexPages);
    // The save folder is set before settings load, and Spotlight comments are zeroed after
    // loading, so neither is overridden.
    store.setArgument("saveFolder", PValue(dir.str() + "/out"));
    controller.setRunningFromCommandLine(true);
    controller.loadSettings();
    controller.settings.spotlightComments = 0;
}

std::vector<std::vector<std::string>> TestJob::loggedFinds(size_t fields) {
    std::vector<std::vector<std::string>> finds;
    const std::vector<std::string> lines = Lines(ReadText(controller.resultsLogPath()));
    for (size_t i = 1; i < lines.size(); ++i) {  // after the header
        std::istringstream columns(lines[i]);
        std::vector<std::string> find;
        // Reads at most `fields` columns per line. Lines with fewer columns are left out.
        for (std::string column; find.size() < fields && std::getline(columns, column, '\t');) find.push_back(column);
        if (find.size() == fields) finds.push_back(std::move(find));
    }
    return finds;
}

}  // namespace siltra::test
