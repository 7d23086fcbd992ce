// SPDX-License-Identifier: Apache-2.0
// The two forms of the machine report: rows of text for a person, or one
// JSON object for a script. The report hands each fact to one output once,
// as a row: the label and the text a person reads, and the fields (a key
// and a typed value each) that a script reads. A row may have no fields
// (a note for people only) and fields may come without a row (figures too
// many to list for people); everything else is in both forms.
//
// The JSON form is one object: the header's fields, then one member per
// section (an object of its fields), then "log_modules", an array of one
// object per module. Keys are lower case with underscores and carry their
// unit ("_bytes", "_percent", "_per_second", "_hz"). Texts are escaped as
// JSON requires; a number that is not finite is written as null.
#ifndef VELMO_REPORT_OUTPUT_H
#define VELMO_REPORT_OUTPUT_H

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace velmo::report {

// A field's value: a text, an integer, a real number, a boolean, a list
// of real numbers, or none (null: the figure is not known).
struct Value {
    enum class Kind { kText, kSigned, kUnsigned, kReal, kBoolean, kReals, kNone };
    static Value text(std::string s);
    static Value integer(long long n);
    static Value natural(unsigned long long n);
    static Value real(double x);
    static Value boolean(bool b);
    static Value reals(std::vector<double> xs);
    static Value none();

    Kind kind = Kind::kText;
    std::string textValue;
    long long signedValue = 0;
    unsigned long long unsignedValue = 0;
    double realValue = 0;
    bool booleanValue = false;
    std::vector<double> realsValue;
};

struct Field {
    const char *key;
    Value value;
};

class Output {
public:
    virtual ~Output() = default;
    // The first thing written: the version of the libraries and the
    // process reported on.
    virtual void header(const char *version, long long pid) = 0;
    // Starts a section (a heading for people, a member for scripts); the
    // rows up to the next section or the log modules belong to it.
    virtual void section(const char *title, const char *key) = 0;
    // One fact: label and shown for people, fields for scripts. A label of
    // NULL gives the fields alone.
    virtual void row(const char *label, const std::string &shown,
                     std::initializer_list<Field> fields) = 0;
    // The last thing written: the listing of _log_do_print_moduleinfo,
    // as it is for people, one object per line for scripts.
    virtual void logModules(const std::string &listing) = 0;
    // Ends the report (closes the JSON object).
    virtual void finish() = 0;
};

std::unique_ptr<Output> makeTextOutput(FILE *out);
std::unique_ptr<Output> makeJsonOutput(FILE *out);

// text as a JSON string literal, quotes included.
std::string jsonQuote(const std::string &text);

// printf into a std::string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velmo::report

#endif  // VELMO_REPORT_OUTPUT_H
