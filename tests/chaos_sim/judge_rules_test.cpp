// The judges' rules (tests/judge_rules.txt) against the product: every text
// and exit code in them is the product's own, and every error text the
// run's code reports is in them, so that a changed text fails here first.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/command_line.h"
#include "app/console/retry.h"
#include "link/link.h"
#include "protocol/frame.h" // StatusText
#include "protocol/image.h"
#include "protocol/machine.h"

// No run here: the protocol's calls of the link end at these.
int WriteLink(int, const void *) { return -1; }
int ReadLink(uint8_t *) { return -1; }

namespace {

std::string Trimmed(const std::string &text)
{
    const size_t a = text.find_first_not_of(" \t\r");
    return a == std::string::npos ? "" : text.substr(a, text.find_last_not_of(" \t\r") - a + 1);
}

// The records of one kind, each as its fields after the kind.
std::vector<std::vector<std::string>> Records(const std::string &kind)
{
    std::vector<std::vector<std::string>> out;
    std::ifstream in(PLINSOR_JUDGE_RULES);
    EXPECT_TRUE(in) << PLINSOR_JUDGE_RULES;
    for (std::string line; std::getline(in, line);) {
        if (Trimmed(line).empty() || Trimmed(line)[0] == '#')
            continue;
        std::vector<std::string> field;
        std::stringstream parts(line);
        for (std::string f; std::getline(parts, f, '|');)
            field.push_back(Trimmed(f));
        if (field[0] == kind)
            out.emplace_back(field.begin() + 1, field.end());
    }
    return out;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The C++ sources of the run's layers, as text.
std::vector<std::string> RunSources(void)
{
    std::vector<std::string> out;
    for (const char *dir : {"app", "app/console", "core", "link", "protocol"}) {
        const std::string path = std::string(PLINSOR_SOURCE_DIR) + "/" + dir;
        DIR *d = opendir(path.c_str());
        EXPECT_TRUE(d) << path;
        if (!d)
            continue;
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0)
                out.push_back(ReadFile(path + "/" + name));
        }
        closedir(d);
    }
    return out;
}

// A string literal of the product that is the text, as a report ("!" first
// for an error) or a box: the text then a quote or a line feed.
bool ProductSays(const std::vector<std::string> &sources, const std::string &text)
{
    for (const std::string &s : sources)
        for (const char *before : {"\"", "\"!"})
            for (const char *after : {"\"", "\\n"})
                if (s.find(before + text + after) != std::string::npos)
                    return true;
    return false;
}

} // namespace

TEST(JudgeRules, StatusesAndModelsAreTheProtocols)
{
    std::set<unsigned> seen;
    for (const auto &r : Records("status")) {
        const unsigned n = (unsigned)atoi(r[0].c_str());
        EXPECT_EQ(StatusText(n), r[1]) << "status " << n;
        seen.insert(n);
    }
    // 1 to 8 have their texts; any other status has one text, as 255.
    for (unsigned n = 1; n <= 8; n++)
        EXPECT_TRUE(seen.count(n)) << "status " << n << " missing: " << StatusText(n);
    EXPECT_TRUE(seen.count(255));
    EXPECT_EQ(StatusText(9), StatusText(255));

    const auto models = Records("model");
    ASSERT_EQ((size_t)MODEL_COUNT, models.size());
    for (int m = 0; m < MODEL_COUNT; m++)
        EXPECT_EQ(ModelTable[m].name, models[m][0]);
}

TEST(JudgeRules, ExitCodesAreTheConsoleLoaders)
{
    std::set<unsigned long> seen;
    for (const auto &r : Records("exit")) {
        const unsigned long code = strtoul(r[0].c_str(), nullptr, 10);
        EXPECT_STREQ(ExitCodeMeaning(code), r[1].c_str()) << "exit " << code;
        EXPECT_TRUE(r[2] == "fault" || r[2] == "-" || (r[2] == "verify" && code == EXIT_NOT_VERIFIED))
            << "exit " << code;
        seen.insert(code);
    }
    const std::set<unsigned long> product = {EXIT_OK, EXIT_USAGE, EXIT_IMAGE_REFUSED, EXIT_NO_CONNECTION,
                                             EXIT_RUN_FAILED, EXIT_INTERRUPTED, EXIT_NOT_VERIFIED};
    EXPECT_EQ(product, seen);
}

TEST(JudgeRules, TextsAreTheProductsOwnBothWays)
{
    const std::vector<std::string> sources = RunSources();
    std::set<std::string> known;
    for (const char *kind : {"error", "success_box", "success_log"})
        for (const auto &r : Records(kind)) {
            EXPECT_TRUE(ProductSays(sources, r[0])) << kind << " \"" << r[0] << "\" is no text of the product";
            known.insert(r[0]);
        }
    std::set<unsigned> images;
    for (const auto &r : Records("image_error")) {
        images.insert((unsigned)atoi(r[0].c_str()));
        EXPECT_EQ("Firmware file error (" + r[0] + ").", r[1]);
        known.insert(r[1]);
    }
    EXPECT_TRUE(ProductSays(sources, "Firmware file error (%u)."));
    EXPECT_EQ((std::set<unsigned>{IMAGE_ERROR_READ, IMAGE_ERROR_FORMAT, IMAGE_ERROR_CRC}), images);

    // Every error the link and protocol layers report in a run is known to the judges.
    for (const char *dir : {"link", "protocol"}) {
        const std::string path = std::string(PLINSOR_SOURCE_DIR) + "/" + dir;
        DIR *d = opendir(path.c_str());
        ASSERT_TRUE(d) << path;
        while (const dirent *e = readdir(d)) {
            const std::string s = ReadFile(path + "/" + e->d_name);
            for (size_t at = s.find("ReportPrintf("); at != std::string::npos; at = s.find("ReportPrintf(", at + 1)) {
                const size_t bang = s.find("\"!", at);
                if (bang == std::string::npos || bang > s.find(';', at))
                    continue;
                std::string text = s.substr(bang + 2, s.find_first_of("\"\\", bang + 2) - bang - 2);
                // The image's refusals that name the file come before a run.
                if (text == "Firmware file error (%u)." || text.find("%s") != std::string::npos)
                    continue;
                EXPECT_TRUE(known.count(text)) << dir << "/" << e->d_name << " reports \"" << text
                                               << "\", which tests/judge_rules.txt does not have";
            }
        }
        closedir(d);
    }

    const auto rows = Records("after");
    EXPECT_FALSE(rows.empty());
    for (const auto &r : rows) {
        const bool fixes = r[3] != "open";
        EXPECT_TRUE(!fixes || r[4] == "{status}" || known.count(r[4])) << "after row's text \"" << r[4] << "\"";
    }
}

// A format of the rules with its %s filled in, one value each, in order.
static std::string Filled(std::string format, std::initializer_list<std::string> values)
{
    size_t at = 0;
    for (const std::string &v : values) {
        at = format.find("%s", at);
        if (at == std::string::npos)
            return format + " (too few %s)";
        format.replace(at, 2, v);
        at += v.size();
    }
    return format;
}

TEST(JudgeRules, TriesAndVerificationAreTheConsoleLoaders)
{
    const std::vector<std::string> sources = RunSources();
    for (const char *kind : {"try", "not_retried", "verify", "verified", "not_verified"}) {
        const auto records = Records(kind);
        EXPECT_FALSE(records.empty()) << kind;
        for (const auto &r : records)
            EXPECT_TRUE(ProductSays(sources, r[0])) << kind << " \"" << r[0] << "\" is no text of the product";
    }

    // The table of failures, row by row: what the lines name, and whether it is tried again.
    const auto rows = Records("retry");
    ASSERT_EQ((size_t)TRY_CAUSE_COUNT, rows.size());
    for (int c = 0; c < TRY_CAUSE_COUNT; c++) {
        ASSERT_EQ(3u, rows[c].size()) << "retry row " << c;
        EXPECT_EQ(RetryTable[c].what, rows[c][0]) << "retry row " << c;
        EXPECT_EQ(RetryTable[c].retry ? "again" : "once", rows[c][1]) << rows[c][0];
        EXPECT_EQ(RetryTable[c].why, rows[c][2]) << rows[c][0];
    }

    // The verification's lines, as the check writes them.
    const std::string verified = Records("verified").at(0)[0];
    std::set<std::string> refused;
    for (const auto &r : Records("not_verified"))
        refused.insert(r[0]);
    char text[512];
    EXPECT_TRUE(FirmwareVerified("Sonder ver. 1.3", "Sonder ver. 1.3", text, sizeof text));
    EXPECT_EQ(Filled(verified, {"Sonder ver. 1.3"}), text);
    // Other firmware, and none.
    for (const char *reported : {"Sonder ver. 1.2", ""}) {
        EXPECT_FALSE(FirmwareVerified("Sonder ver. 1.3", reported, text, sizeof text));
        bool found = false;
        for (const std::string &f : refused)
            found = found || (reported[0] ? Filled(f, {reported, "Sonder ver. 1.3"}) : Filled(f, {"Sonder ver. 1.3"})) == text;
        EXPECT_TRUE(found) << "\"" << text << "\" is none of the rules' not_verified lines";
    }
}
