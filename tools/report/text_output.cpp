// SPDX-License-Identifier: Apache-2.0
// The report for people: a title line, then a heading per section and one
// aligned row per fact; the log modules as the library lists them.

#include <cstdio>

#include "report_output.h"

namespace velmo::report {
namespace {

class TextOutput final : public Output {
public:
    explicit TextOutput(FILE *out) : out_(out) {}

    void header(const char *version, long long pid) override
    {
        std::fprintf(out_, "Machine report of process %lld (velmo %s)\n", pid, version);
    }
    void section(const char *title, const char *) override { std::fprintf(out_, "\n%s\n", title); }
    void row(const char *label, const std::string &shown, std::initializer_list<Field>) override
    {
        if (label != nullptr)
            std::fprintf(out_, "  %-26s %s\n", label, shown.c_str());
    }
    void logModules(const std::string &listing) override
    {
        std::fprintf(out_, "\nLog modules\n%s", listing.c_str());
    }
    void finish() override { std::fflush(out_); }

private:
    FILE *out_;
};

}  // namespace

std::unique_ptr<Output> makeTextOutput(FILE *out) { return std::make_unique<TextOutput>(out); }

}  // namespace velmo::report
