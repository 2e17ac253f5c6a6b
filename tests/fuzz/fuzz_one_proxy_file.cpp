// PROXY.DAT as it may be found in the program folder: every status agrees with the header, a
// refused file leaves no record behind, and an accepted one holds the file's own fields and
// re-encodes to one canonical file that decodes to the same records.
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "state/proxy_file.h"

namespace {

int32_t Int32At(const uint8_t* at) {
    return static_cast<int32_t>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24);
}

// A text field as the program sees it: up to its first zero byte, and never its last byte.
std::string_view FieldText(const char* field, std::size_t width) {
    return {field, strnlen(field, width - 1)};
}

template <std::size_t N>
std::string_view Text(const char (&field)[N]) {
    FUZZ_CHECK(std::memchr(field, 0, N) != nullptr);  // always terminated inside the field
    return FieldText(field, N);
}

bool SameRecord(const ProxyRecord& a, const ProxyRecord& b) {
    return Text(a.host) == Text(b.host) && a.port == b.port && Text(a.ipText) == Text(b.ipText) &&
           a.responding == b.responding && a.enabled == b.enabled && a.tested == b.tested &&
           a.anonymous == b.anonymous && a.inUse == b.inUse && a.address == b.address && a.pingMs == b.pingMs;
}

// The status the header calls for, and the record width of the file's version.
ProxyFileStatus ExpectedStatus(const uint8_t* bytes, std::size_t size, std::size_t& recordBytes) {
    if (size < 4) {
        return ProxyFileStatus::Truncated;
    }
    if (std::memcmp(bytes, "QVTL", 4) != 0) {
        return ProxyFileStatus::BadMagic;
    }
    if (size < kProxyFileHeaderBytes) {
        return ProxyFileStatus::Truncated;
    }
    recordBytes = bytes[4] > 1 ? kProxyFileRecordBytes : kProxyFileRecordBytes - 1;
    int32_t count = Int32At(bytes + 5);
    if (count < 0) {
        return ProxyFileStatus::NegativeCount;
    }
    return (size - kProxyFileHeaderBytes) / recordBytes >= static_cast<std::size_t>(count)
               ? ProxyFileStatus::Ok
               : ProxyFileStatus::Truncated;
}

}  // namespace

void FuzzOneProxyFile(const uint8_t* data, std::size_t size) {
    HeapCopy file(data, size);
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    std::vector<ProxyRecord> records(2);  // what an earlier read left must not survive
    std::size_t recordBytes = 0;
    const ProxyFileStatus status = DecodeProxyList(bytes, size, records);
    FUZZ_CHECK(status == ExpectedStatus(bytes, size, recordBytes));
    if (status != ProxyFileStatus::Ok) {
        FUZZ_CHECK(records.empty());
        return;
    }

    const bool hasEnabled = bytes[4] > 1;
    FUZZ_CHECK(records.size() == static_cast<std::size_t>(Int32At(bytes + 5)));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ProxyRecord& record = records[i];
        const uint8_t* at = bytes + kProxyFileHeaderBytes + i * recordBytes;
        FUZZ_CHECK(Text(record.host) == FieldText(reinterpret_cast<const char*>(at), 80));
        FUZZ_CHECK(record.port == Int32At(at + 80));
        FUZZ_CHECK(Text(record.ipText) == FieldText(reinterpret_cast<const char*>(at + 84), 20));
        FUZZ_CHECK(record.responding == at[104]);
        FUZZ_CHECK(record.anonymous == at[105]);
        FUZZ_CHECK(std::memcmp(&record.address, at + 106, 4) == 0);
        FUZZ_CHECK(record.pingMs == Int32At(at + 110));
        FUZZ_CHECK(record.enabled == (hasEnabled ? at[114] : 1));
        FUZZ_CHECK(record.tested == 0 && record.inUse == 0);  // never stored
    }

    const std::vector<uint8_t> canonical =
        EncodeProxyList(records.data(), static_cast<int32_t>(records.size()));
    FUZZ_CHECK(canonical.size() == kProxyFileHeaderBytes + kProxyFileRecordBytes * records.size());
    FUZZ_CHECK(std::memcmp(canonical.data(), "QVTL\x02", 5) == 0);
    HeapCopy canonicalCopy(canonical.data(), canonical.size());
    std::vector<ProxyRecord> again;
    FUZZ_CHECK(DecodeProxyList(reinterpret_cast<const uint8_t*>(canonicalCopy.data()), canonicalCopy.size(),
                               again) == ProxyFileStatus::Ok);
    FUZZ_CHECK(again.size() == records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        FUZZ_CHECK(SameRecord(records[i], again[i]));
    }
    FUZZ_CHECK(EncodeProxyList(again.data(), static_cast<int32_t>(again.size())) == canonical);
    // A file as the program writes it is its own canonical form, whatever follows its records.
    if (bytes[4] == 2) {
        bool textsCanonical = true;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const uint8_t* at = bytes + kProxyFileHeaderBytes + i * recordBytes;
            const std::size_t hostEnd = Text(records[i].host).size();
            const std::size_t ipEnd = Text(records[i].ipText).size();
            for (std::size_t k = hostEnd; k < 80; ++k) {
                textsCanonical = textsCanonical && at[k] == 0;
            }
            for (std::size_t k = ipEnd; k < 20; ++k) {
                textsCanonical = textsCanonical && at[84 + k] == 0;
            }
        }
        FUZZ_CHECK(!textsCanonical || std::memcmp(bytes, canonical.data(), canonical.size()) == 0);
    }
}
