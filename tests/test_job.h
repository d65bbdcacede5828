// A controller set up as the command line sets one up, saving into
// DIR/out, with preferences, logs, statistics, writer and index pages of its
// own.
#pragma once

#include "app/logs.h"
#include "app/preferences.h"
#include "app/stats.h"
#include "engine/format_table.h"
#include "engine/quarne_controller.h"
#include "fixtures.h"
#include "output/index_page.h"
#include "output/writer.h"

namespace siltra::test {

struct TestJob {
    explicit TestJob(const TempDir& dir, const FormatTable& table = DefaultFormatTable());

    Preferences store;
    QuarneLogs logs;
    QuarningStats stats;
    FileWriter writer;
    IndexPages indexPages;
    QuarneController controller;

    // The finds of the job's results log, each as its first `fields` columns
    // (offset, length, type, number, name...); the header and the closing
    // line are left out.
    std::vector<std::vector<std::string>> loggedFinds(size_t fields = 5);
};

}  // namespace siltra::test
