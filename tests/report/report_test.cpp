// SPDX-License-Identifier: Apache-2.0
// The machine report: its two forms of the same facts, its reading of the
// os-release file, and the installed program itself (VELMO_REPORT), whose
// JSON form the library's own reader takes whole.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "child_process.h"
#include "json.h"
#include "json_events.h"
#include "osal.h"
#include "program_test.h"
#include "report/os_release.h"
#include "report/report_output.h"
#include <velmo/velmo_version.h>

namespace {

using velmo::report::Output;
using velmo::report::Value;

TEST(ReportJson, TextsAreQuotedAsJsonRequires)
{
    const struct {
        // The raw text is a std::string because one case holds a NUL in the middle. Its length of
        // 10 is given by hand, since a plain literal would end after "nul".
        std::string text, quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"two\nlines\r\tend", "\"two\\nlines\\r\\tend\""},
        {std::string("nul\0bell\a\x1f", 10), "\"nul\\u0000bell\\u0007\\u001f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Not UTF-8 (a Latin-1 file, a cut sequence, an encoded surrogate):
        // every byte from 0x80 is written as its code point.
        {"caf\xe9", "\"caf\\u00e9\""},
        {"\xc3", "\"\\u00c3\""},
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        {"\xc0\xae", "\"\\u00c0\\u00ae\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(velmo::report::jsonQuote(c.text), c.quoted) << c.quoted;
}

// The cases fix an order of choice: PRETTY_NAME wins if it has a value, then NAME joined with
// VERSION by a blank, then NAME alone. VERSION without NAME gives an empty result. An unclosed
// quote stays in the name as a plain character.
TEST(ReportOsRelease, NamesTheDistribution)
{
    const struct {
        const char *text, *name;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n"
         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION=\"39 (Server Edition)\"\n", "Fedora 39 (Server Edition)"},
        {"NAME='Alpine Linux'\n", "Alpine Linux"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\\\\\"\n", "Say \"hi\" $HOME\\"},
        {"# PRETTY_NAME=commented\nPRETTY_NAME_X=other\nNAME=Real\r\n", "Real"},
        {"PRETTY_NAME=\nNAME=Fallback\n", "Fallback"},
        {"VERSION=1\n", ""},
        {"", ""},
        {"PRETTY_NAME=\"unclosed\n", "\"unclosed"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(velmo::report::distributionName(c.text), c.name) << c.text;
}

// The same small report through one output, as written.
std::string written(std::unique_ptr<Output> (*make)(FILE *))
{
    // open_memstream allocates this buffer and updates both variables when the stream is flushed
    // or closed, so neither may be used before fclose.
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    {
        // The inner block destroys the output object while its stream is still open. Without it
        // the destructor would run after fclose.
        const auto report = make(out);
        report->header("9.8.7", 42);
        // A section with no rows must still appear: as {} in the JSON form and as a bare title in
        // the text form.
        report->section("Empty", "empty");
        report->section("Figures", "figures");
        // A row carries both forms of a fact: label and text for people, named values for JSON.
        // The quotes in this value must be escaped in JSON and left alone in the text.
        report->row("name", "\"quoted\" value", {{"name", Value::text("\"quoted\" value")}});
        // One printed row may stand for several JSON fields, here "one" and "minus_two".
        report->row("sizes", "1 / -2", {{"one", Value::natural(1)}, {"minus_two", Value::integer(-2)}});
        // With no values the row is left out of the JSON form, and no stray comma may remain where
        // it would have been.
        report->row("people only", "a note", {});
        // A null label keeps the row out of the text form. JSON has no number for NAN, so it must
        // come out as null inside the array.
        report->row(nullptr, "", {{"loads", Value::reals({0.5, NAN})}, {"ok", Value::boolean(true)}});
        report->row("unknown", "not published", {{"unknown", Value::none()}});
        // The text form repeats this listing unchanged. The JSON form takes it apart: the name in
        // parentheses becomes "alias", decorations are read as hexadecimal (1f gives 31), and a
        // line of another shape is kept whole under "line".
        report->logModules("\tosal: level=WARN, decorations=3, sanity=NONE\n"
                           "\tbilling (payments): level=INFO, decorations=1f, sanity=CHECK\n"
                           "odd line\n");
        report->finish();
    }
    fclose(out);
    // The copy has to be made before free, as the buffer belongs to the caller once the stream is
    // closed.
    std::string copy(text, size);
    free(text);
    return copy;
}

TEST(ReportOutput, JsonHasEveryFieldAndNothingElse)
{
    EXPECT_EQ(written(velmo::report::makeJsonOutput),
              "{\n"
              "  \"velmo_version\": \"9.8.7\",\n"
              "  \"process_id\": 42,\n"
              "  \"empty\": {},\n"
              "  \"figures\": {\n"
              "    \"name\": \"\\\"quoted\\\" value\",\n"
              "    \"one\": 1,\n"
              "    \"minus_two\": -2,\n"
              "    \"loads\": [0.5, null],\n"
              "    \"ok\": true,\n"
              "    \"unknown\": null\n"
              "  },\n"
              "  \"log_modules\": [\n"
              "    {\"name\": \"osal\", \"level\": \"WARN\", \"decorations\": 3, \"sanity\": \"NONE\"},\n"
              "    {\"name\": \"billing\", \"alias\": \"payments\", \"level\": \"INFO\", "
              "\"decorations\": 31, \"sanity\": \"CHECK\"},\n"
              "    {\"line\": \"odd line\"}\n"
              "  ]\n"
              "}\n");
}

TEST(ReportOutput, TextHasEveryRowAndTheListingAsItIs)
{
    // Labels are padded so that the values start in one column. The row with the null label leaves
    // no line behind, not even an empty one.
    EXPECT_EQ(written(velmo::report::makeTextOutput),
              "Machine report of process 42 (velmo 9.8.7)\n"
              "\nEmpty\n"
              "\nFigures\n"
              "  name                       \"quoted\" value\n"
              "  sizes                      1 / -2\n"
              "  people only                a note\n"
              "  unknown                    not published\n"
              "\nLog modules\n"
              "\tosal: level=WARN, decorations=3, sanity=NONE\n"
              "\tbilling (payments): level=INFO, decorations=1f, sanity=CHECK\n"
              "odd line\n");
}

class ReportProgram : public ProgramTest {
protected:
    // The blank after the program's path separates it from the arguments that a test passes to
    // run().
    ReportProgram() : ProgramTest(VELMO_REPORT " ") {}
};

TEST_F(ReportProgram, JsonFormIsReadWholeAndNamesTheVersion)
{
    const Child child = run("--json");
    ASSERT_TRUE(child.exitedWith(0)) << child.status << "\n" << child.err;
    EXPECT_EQ(child.err, "");
    // The reader's callback appends one short mark per event here: "k:" before a key, "s:" before
    // a string, "i:" before an integer, and the brackets as they come. The checks below search
    // this flat text.
    std::string events;
    char error[256] = "";
    ASSERT_EQ(jsonParse(child.out.c_str(), jsonRecordEvent, &events, error, sizeof error), 0)
        << error << "\n" << child.out;
    // Searching backwards from position 0 can match at the start only, so a result of 0 means that
    // the text begins with this prefix.
    EXPECT_EQ(events.rfind("{ k:velmo_version s:" VELMO_VERSION_STRING " k:process_id i:", 0), 0u)
        << events;
    // The program and this test must count the same processors. The blank after the number makes
    // the match exact: 4 is not found in "i:48 ".
    EXPECT_NE(events.find(" k:online_processors i:" +
                          std::to_string(osGetNumberOfProcessors()) + " "),
              std::string::npos)
        << events;
    for (const char *section : {"processor", "hypervisor", "operating_system", "memory", "load",
                                "clocks"})
        EXPECT_NE(events.find(std::string(" k:") + section + " { "), std::string::npos) << section;
    EXPECT_NE(events.find(" k:log_modules [ { k:name s:"), std::string::npos) << events;
    // The last marks close the log_modules array and then the outer object, so nothing follows the
    // module list.
    EXPECT_EQ(events.substr(events.size() - 4), " ] }") << events;
}

TEST_F(ReportProgram, TextFormNamesTheVersionAndLabelsRates)
{
    const Child child = run("");
    ASSERT_TRUE(child.exitedWith(0)) << child.status << "\n" << child.err;
    EXPECT_EQ(child.out.rfind("Machine report of process ", 0), 0u) << child.out;
    EXPECT_NE(child.out.find(" (velmo " VELMO_VERSION_STRING ")\n"), std::string::npos);
    const std::string switches = lineStartingWith(child.out, "  context switches ");
    // The row may be missing from the report, and then there is no rate to check.
    if (!switches.empty()) {
        EXPECT_NE(switches.find("/s since boot"), std::string::npos) << switches;
    }
}

TEST_F(ReportProgram, RefusesUnknownArguments)
{
    // An option given twice is refused just like an unknown one.
    for (const char *arguments : {"--bogus", "--json --json"}) {
        const Child child = run(arguments);
        EXPECT_TRUE(child.exitedWith(2)) << arguments;
        EXPECT_EQ(child.out, "");
        EXPECT_EQ(child.err.rfind("usage: ", 0), 0u) << child.err;
    }
    // Help that was asked for is a success and goes to standard output, while the same usage text
    // after a wrong argument goes to standard error with status 2.
    const Child help = run("--help");
    EXPECT_TRUE(help.exitedWith(0));
    EXPECT_EQ(help.out.rfind("usage: ", 0), 0u);
}

}  // namespace
