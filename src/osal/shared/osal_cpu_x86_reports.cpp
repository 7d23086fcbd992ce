// SPDX-License-Identifier: Apache-2.0
// The printable descriptions of the processor record: the one-line
// summary, the full report, and the start-up reports that cpuInit prints.
// They only read cpuInfo (and CPUID for the brand string), and every text
// they write into a caller's buffer is cut to it and terminated.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "osal_cpu_x86_internal.h"
#include "osal_internal.h"

namespace {

constexpr const char kUnknown[] = "<unknown>";
constexpr u4 kBrandLeaf = 0x80000002;
constexpr size_t kBrandLength = 48;

// "" in a table stands for no name, as a missing entry does.
const char *nameOrUnknown(const char *name)
{
    return name != nullptr && *name != '\0' ? name : kUnknown;
}

template <size_t N>
const char *entry(const char *const (&table)[N], s4 index)
{
    return index >= 0 && static_cast<size_t>(index) < N ? table[index] : nullptr;
}

bool bitSet(s4 reg, int n) { return ((static_cast<u4>(reg) >> n) & 1u) != 0; }

constexpr int kHyperThreadingBit = 28;
constexpr int kFastSystemCallBit = 11;

// Set bits that the reports leave out: hyper-threading when leaf 1 counts
// at most one logical processor, and the fast system call of the early
// family 6 processors (model and stepping up to 0x32), which set the bit
// without having the instructions.
bool leftOut(const char *const *table, int n)
{
    if (table != feature_edx_id)
        return false;
    if (n == kHyperThreadingBit)
        return ((static_cast<u4>(cpuInfo.features_ebx) >> 16) & 0xFF) <= 1;
    if (n == kFastSystemCallBit)
        return cpuInfo.family == 6 && (static_cast<u4>(cpuInfo.signature) & 0xFF) <= 0x32;
    return false;
}

// Calls visit with the name of every set and named feature bit, register by
// register (leaf 1 EDX, ECX, leaf 0x80000001 ECX, EDX) and bit by bit from
// the lowest, then with "Invariant TSC" when the counter is invariant.
template <class Visit>
void forEachFeature(Visit &&visit)
{
    const struct {
        s4 value;
        const char *const *names;
    } registers[] = {
        {cpuInfo.features_edx, feature_edx_id},
        {cpuInfo.features_ecx, feature_ecx_id},
        {cpuInfo.features_extended_ecx, features_extended_ecx_id},
        {cpuInfo.features_extended_edx, features_extended_edx_id},
    };
    for (const auto &r : registers)
        for (int n = 0; n < 32; n++)
            if (bitSet(r.value, n) && *r.names[n] != '\0' && !leftOut(r.names, n))
                visit(r.names[n]);
    if (cpuInfo.hasInvariantTSC)
        visit("Invariant TSC");
}

// A report being written into a caller's buffer. Each append is cut to the
// room left; once the buffer is full, or a write fails, the text ends there
// (terminated) and later appends write nothing. A buffer of 0 bytes takes
// nothing at all.
class ReportText {
public:
    ReportText(char *buf, size_t len) : buf_(buf), len_(len), done_(len == 0)
    {
        if (!done_)
            buf_[0] = '\0';
    }

    __attribute__((format(printf, 2, 3))) void append(const char *fmt, ...)
    {
        if (done_)
            return;
        va_list args;
        va_start(args, fmt);
        const int n = vsnprintf(buf_ + pos_, len_ - pos_, fmt, args);
        va_end(args);
        if (n < 0) {
            buf_[pos_] = '\0';
            done_ = true;
            return;
        }
        const size_t room = len_ - 1 - pos_;
        pos_ += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        done_ = pos_ == len_ - 1;
    }

private:
    char *buf_;
    size_t len_;
    size_t pos_ = 0;
    bool done_;
};

const char *vendorWord()
{
    if (cpuInfo.isGenuineIntel)
        return "Intel";
    return cpuInfo.isAuthenticAMD ? "AMD" : "Unknown x86";
}

const char *longModeWord()
{
    if (!bitSet(cpuInfo.features_extended_edx, 29))
        return "";
    if (cpuInfo.isGenuineIntel)
        return " Intel64";
    return cpuInfo.isAuthenticAMD ? " AMD64" : " x86_64";
}

void printSummary(const CpuidSource &cpuid)
{
    char text[128];
    cpuDescribe(text, sizeof text);
    LOG_MSG(DBG_CPUINFO, MSG_INFO, "CPU:       %s", text);
    LOG_MSG(DBG_CPUINFO, MSG_INFO, "Vendor:    %s", cpuInfo.vendor_id);
    LOG_MSG(DBG_CPUINFO, MSG_INFO, "Family:    %s", nameOrUnknown(cpuGetFamily()));
    const char *model = cpuGetModel();
    if (model != nullptr && *model != '\0')
        LOG_MSG(DBG_CPUINFO, MSG_INFO, "Model:     %s", model);
    cpuiExtendedBrandString(text, sizeof text, cpuid);
    const char *brand = cpuGetBrand();
    if (text[0] != '\0')
        LOG_MSG(DBG_CPUINFO, MSG_INFO, "Name:      %s", text);
    else if (brand != nullptr)
        LOG_MSG(DBG_CPUINFO, MSG_INFO, "Brand:     %s", brand);
    LOG_MSG(DBG_CPUINFO, MSG_INFO, "Sockets:   %d", cpuInfo.noOfSockets);
    LOG_MSG(DBG_CPUINFO, MSG_INFO, "Cores:     %d", cpuInfo.noOfCores);
    LOG_MSG(DBG_CPUINFO, MSG_INFO, "HWThreads: %d", cpuInfo.noOfHWThreads);
    forEachFeature([](const char *name) { LOG_MSG(DBG_CPUINFO, MSG_INFO, "Supports:  %s", name); });
}

void printRegisters()
{
    char text[128];
    cpuDescribe(text, sizeof text);
    const CPUInfo &c = cpuInfo;
    LOG_MSG(DBG_CPUID, MSG_INFO, "CPU:          %s", text);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Vendor:       %s", c.vendor_id);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Family:       0x%x", c.family);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Model:        0x%x", c.model);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Stepping:     0x%x", c.stepping);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Ext. Family:  0x%x", c.extended_family);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Ext. Model:   0x%x", c.extended_model);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Type:         0x%x", c.type);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Max Cores p. pack.: %i", c.cpuidASICMaxLogicalProcIDsInPackage);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Max Proc IDs:       %i", c.cpuidASICMaxLogicalProcIDs);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Signature:    0x%8.8x", c.signature);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Features ebx: 0x%8.8x", c.features_ebx);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Features ecx: 0x%8.8x", c.features_ecx);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Features edx: 0x%8.8x", c.features_edx);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Extended features eax: 0x%8.8x", c.features_extended_eax);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Extended features ebx: 0x%8.8x", c.features_extended_ebx);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Extended features ecx: 0x%8.8x", c.features_extended_ecx);
    LOG_MSG(DBG_CPUID, MSG_INFO, "Extended features edx: 0x%8.8x", c.features_extended_edx);
}

}  // namespace

const char *cpuGetModel()
{
    const s4 model = cpuInfo.model > 0 ? cpuInfo.model : 0;
    switch (cpuInfo.family) {
    case 5:
        return entry(model_id_pentium, model);
    case 6:
        return entry(model_id_pentiumpro, model);
    default:
        return nullptr;
    }
}

const char *cpuGetFamily()
{
    if (cpuInfo.isAuthenticAMD)
        return entry(family_id_amd, cpuInfo.family);
    if (cpuInfo.family == 6)
        return cpuGetModel();
    return entry(family_id_intel, cpuInfo.family);
}

void cpuiExtendedBrandString(char *ebs, size_t ebsLen, const CpuidSource &cpuid)
{
    if (ebsLen <= kBrandLength)
        return;
    ebs[0] = '\0';
    if (cpuid(0x80000000).eax <= kBrandLeaf + 1)
        return;
    for (u4 i = 0; i < 3; i++) {
        const CpuidRegs r = cpuid(kBrandLeaf + i);
        const u4 words[4] = {r.eax, r.ebx, r.ecx, r.edx};
        memcpy(ebs + 16 * i, words, sizeof words);
    }
    ebs[kBrandLength] = '\0';
}

void cpuGetExtendedBrandString(char *ebs, size_t ebsLen)
{
    cpuiExtendedBrandString(ebs, ebsLen, cpuiHardwareSource());
}

void cpuiDetails(char *buf, size_t len, const CpuidSource &cpuid)
{
    char ebs[kBrandLength + 1];
    cpuiExtendedBrandString(ebs, sizeof ebs, cpuid);
    const char *brand = ebs;
    if (ebs[0] == '\0') {
        brand = cpuGetBrand();
        if (brand == nullptr)
            brand = kUnknown;
    }
    const CPUInfo &c = cpuInfo;
    ReportText text(buf, len);
    text.append("Brand: %s, Vendor: %s\n"
                "Family: %s (0x%x), Model: %s (0x%x), Stepping: 0x%x\n"
                "Ext. family: 0x%x, Ext. model: 0x%x, Type: 0x%x, Signature: 0x%8.8x\n"
                "Features: ebx: 0x%8.8x, ecx: 0x%8.8x, edx: 0x%8.8x\n"
                "Ext. features: eax: 0x%8.8x, ebx: 0x%8.8x, ecx: 0x%8.8x, edx: 0x%8.8x\n"
                "Supports: ",
                brand, c.vendor_id, nameOrUnknown(cpuGetFamily()), c.family,
                nameOrUnknown(cpuGetModel()), c.model, c.stepping, c.extended_family,
                c.extended_model, c.type, c.signature, c.features_ebx, c.features_ecx,
                c.features_edx, c.features_extended_eax, c.features_extended_ebx,
                c.features_extended_ecx, c.features_extended_edx);
    const char *separator = "";
    forEachFeature([&](const char *name) {
        text.append("%s%s", separator, name);
        separator = ", ";
    });
}

void cpuiPrintReports(const CpuidSource &cpuid)
{
    if (logEnabled(DBG_CPUINFO, MSG_INFO))
        printSummary(cpuid);
    if (logEnabled(DBG_CPUID, MSG_INFO))
        printRegisters();
}

extern "C" {

VELMO_API void cpuDescribe(char *buf, size_t len)
{
    if (buf == nullptr || len == 0)
        return;
    snprintf(buf, len, "%s %s%s SSE SSE2%s%s%s%s%s%s%s%s", vendorWord(),
             nameOrUnknown(cpuGetFamily()), cpuHyperThreadingEnabled() ? " (HT)" : "",
             cpuHasSSE3() ? " SSE3" : "", cpuHasSSSE3() ? " SSSE3" : "",
             cpuHasSSE4_1() ? " SSE4.1" : "", cpuHasSSE4_2() ? " SSE4.2" : "",
             cpuHasSSE4A() ? " SSE4A" : "", cpuHasNetBurst() ? " NetBurst" : "",
             cpuHasCoreArch() ? " Core" : "", longModeWord());
    buf[len - 1] = '\0';
}

VELMO_API void cpuDetails(char *buf, size_t len)
{
    if (buf == nullptr)
        return;
    cpuiDetails(buf, len, cpuiHardwareSource());
}

VELMO_API const char *cpuGetBrand(void)
{
    const s4 index = cpuInfo.features_ebx & 0xFF;
    return index == 0 ? nullptr : entry(brand_id, index);
}

}  // extern "C"
