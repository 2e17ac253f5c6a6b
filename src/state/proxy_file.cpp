// Reading and writing PROXY.DAT.
#include "state/proxy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "state/flags.h"
#include "state/keep_aside.h"
#include "state/proxy_kinds.h"
#include "state/proxy_list.h"
#include "state/user_messages.h"

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'V', 'T', 'L'};
constexpr uint8_t kWrittenVersion = 2;
constexpr std::size_t kHostBytes = sizeof ProxyRecord{}.host;
constexpr std::size_t kIpTextBytes = sizeof ProxyRecord{}.ipText;

std::atomic<bool> loadAttempted{false};
// Set by a load that met a PROXY.DAT it could not read, nor move aside: saving would destroy it.
std::atomic<bool> saveBlocked{false};
// The same for PROXY.KINDS. The list is still saved then: only the kinds of this run are not.
std::atomic<bool> kindsSaveBlocked{false};

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    void Bytes(const void* data, std::size_t length) {
        const uint8_t* first = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), first, first + length);
    }
    void U8(uint8_t value) { bytes_.push_back(value); }
    void I32(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes_.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    // A text field: the text up to its terminator, the rest of the field zero bytes.
    void Text(const char* text, std::size_t width) {
        std::size_t length = strnlen(text, width - 1);
        Bytes(text, length);
        bytes_.insert(bytes_.end(), width - length, 0);
    }

private:
    std::vector<uint8_t>& bytes_;
};

class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : next_(data), left_(size) {}
    std::size_t left() const { return left_; }
    bool Bytes(void* out, std::size_t length) {
        if (left_ < length) {
            return false;
        }
        std::memcpy(out, next_, length);
        next_ += length;
        left_ -= length;
        return true;
    }
    bool U8(uint8_t& value) { return Bytes(&value, 1); }
    bool U32(uint32_t& value) {
        uint8_t raw[4];
        if (!Bytes(raw, 4)) {
            return false;
        }
        value = raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24;
        return true;
    }
    bool I32(int32_t& value) {
        uint32_t raw;
        if (!U32(raw)) {
            return false;
        }
        value = static_cast<int32_t>(raw);
        return true;
    }
    // A text field; everything after the first zero byte is ignored.
    template <std::size_t N>
    bool Text(char (&field)[N]) {
        if (!Bytes(field, N)) {
            return false;
        }
        field[N - 1] = '\0';
        return true;
    }

private:
    const uint8_t* next_;
    std::size_t left_;
};

std::string FilePath() {
    return programDir + kProxyFileName;
}

std::string KindsPath() {
    return programDir + kKindsFileName;
}

enum class FileRead { Whole, Missing, NotOpened, NotRead, NoMemory };

// On NotOpened, NotRead and NoMemory, `error` holds the reason.
FileRead ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, int& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = errno;
        return error == ENOENT ? FileRead::Missing : FileRead::NotOpened;
    }
    uint8_t chunk[65536];
    std::size_t got;
    FileRead result = FileRead::Whole;
    try {
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
        result = FileRead::NoMemory;
    }
    // fread ends the same way at the end of the file and on an error; only ferror tells them apart.
    if (result == FileRead::Whole && std::ferror(file) != 0) {
        error = errno;
        result = FileRead::NotRead;
    }
    std::fclose(file);
    return result;
}

// A file that is there but whose records did not reach memory may hold the user's whole list, and
// a permission, a disk or the memory may be mended later: no save of this run writes over it.
void BlockSaveOver(const std::string& path, int error, std::atomic<bool>& blocked = saveBlocked) {
    blocked = true;
    ShowUserMessage(
        kAppCaption, MessageIcon::Error,
        path + " cannot be read (" + std::strerror(error) + "); it will not be overwritten in this run.");
}

// Moves an unreadable file aside so that the save at shutdown cannot write over its bytes. A file
// that may hold passwords stays readable by its owner only.
void KeepUnreadableFile(const std::string& path, std::atomic<bool>& blocked = saveBlocked,
                        bool ownerOnly = false) {
    KeptFile kept = KeepAside(path, path + ".bad");
    if (!kept.name.empty()) {
        if (ownerOnly) {
            chmod(kept.name.c_str(), 0600);
        }
        ShowUserMessage(kAppCaption, MessageIcon::Warning,
                        path + " cannot be read; its bytes are kept in " + kept.name + ".");
        return;
    }
    blocked = true;
    ShowUserMessage(kAppCaption, MessageIcon::Error,
                    path + " cannot be read, nor moved aside (" + std::strerror(kept.error) +
                        "); it will not be overwritten in this run.");
}

// A file's new bytes in a temporary file beside it, flushed to disk, waiting to be renamed over it.
struct PreparedFile {
    std::string path;
    std::string temporary;  // empty when nothing waits
};

// `mode` < 0 keeps the mode of the file it replaces (0644 for a new one).
bool PrepareFile(const std::string& path, const std::string_view bytes, int mode, PreparedFile& prepared) {
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    struct stat existing;
    const bool keepMode = mode < 0;
    if (keepMode) {
        mode = stat(path.c_str(), &existing) == 0 ? static_cast<int>(existing.st_mode & 07777) : 0644;
    }
    // Only a file that must be the owner's alone fails for a mode it cannot have.
    bool written = fchmod(fd, static_cast<mode_t>(mode)) == 0 || keepMode;
    std::size_t done = 0;
    while (written && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    written = written && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written) {
        unlink(temporary.c_str());
        return false;
    }
    prepared.path = path;
    prepared.temporary = std::move(temporary);
    return true;
}

void DiscardFile(PreparedFile& prepared) {
    if (!prepared.temporary.empty()) {
        unlink(prepared.temporary.c_str());
        prepared.temporary.clear();
    }
}

bool CommitFile(PreparedFile& prepared) {
    if (std::rename(prepared.temporary.c_str(), prepared.path.c_str()) != 0) {
        DiscardFile(prepared);
        return false;
    }
    prepared.temporary.clear();
    return true;
}

// Makes the renames themselves durable.
void SyncFolder() {
    std::string folder = programDir.empty() ? "." : programDir;
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
}

// Reads PROXY.KINDS into the entries. Lines it cannot read are left out, and the file's bytes are
// kept aside so that the next save, which writes only what was read, destroys none of them.
void LoadProxyKinds() {
    kindsSaveBlocked = false;
    const std::string path = KindsPath();
    std::vector<uint8_t> bytes;
    int error = 0;
    const FileRead read = ReadWholeFile(path, bytes, error);
    std::vector<KindEntry> entries;
    std::size_t bad = 0;
    if (read == FileRead::Whole) {
        try {
            bad = DecodeKindEntries(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), entries);
        } catch (const std::bad_alloc&) {
            ClearProxyAccess();
            BlockSaveOver(path, ENOMEM, kindsSaveBlocked);
            return;
        }
    }
    ReplaceProxyAccess(entries);
    if (read != FileRead::Whole && read != FileRead::Missing) {
        BlockSaveOver(path, error, kindsSaveBlocked);
    } else if (bad > 0) {
        KeepUnreadableFile(path, kindsSaveBlocked, true);
    }
}

}  // namespace

std::vector<uint8_t> EncodeProxyList(const ProxyRecord* records, int32_t count) {
    std::vector<uint8_t> bytes;
    bytes.reserve(kProxyFileHeaderBytes + kProxyFileRecordBytes * static_cast<std::size_t>(count));
    Writer out(bytes);
    out.Bytes(kMagic, sizeof kMagic);
    out.U8(kWrittenVersion);
    out.I32(static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const ProxyRecord& record = records[i];
        out.Text(record.host, kHostBytes);
        out.I32(static_cast<uint32_t>(record.port));
        out.Text(record.ipText, kIpTextBytes);
        out.U8(record.responding);
        out.U8(record.anonymous);
        out.Bytes(&record.address, 4);  // network byte order: the dotted order of its bytes
        out.I32(static_cast<uint32_t>(record.pingMs));
        out.U8(record.enabled);
    }
    return bytes;
}

ProxyFileStatus DecodeProxyList(const uint8_t* data, std::size_t size, std::vector<ProxyRecord>& records) {
    records.clear();
    Reader in(data, size);
    uint8_t magic[4];
    if (!in.Bytes(magic, sizeof magic)) {
        return ProxyFileStatus::Truncated;
    }
    if (std::memcmp(magic, kMagic, sizeof magic) != 0) {
        return ProxyFileStatus::BadMagic;
    }
    uint8_t version;
    int32_t count;
    if (!in.U8(version) || !in.I32(count)) {
        return ProxyFileStatus::Truncated;
    }
    if (count < 0) {
        return ProxyFileStatus::NegativeCount;
    }
    bool hasEnabled = version > 1;
    std::size_t recordBytes = hasEnabled ? kProxyFileRecordBytes : kProxyFileRecordBytes - 1;
    // Check the count against what the file can hold before allocating for it.
    if (static_cast<std::size_t>(count) > in.left() / recordBytes) {
        return ProxyFileStatus::Truncated;
    }
    records.resize(static_cast<std::size_t>(count));
    for (ProxyRecord& record : records) {
        record.Clear();
        uint8_t enabled = 1;  // every record of a version 0 or 1 file is enabled
        in.Text(record.host);
        in.I32(record.port);
        in.Text(record.ipText);
        in.U8(record.responding);
        in.U8(record.anonymous);
        in.Bytes(&record.address, 4);
        in.I32(record.pingMs);
        if (hasEnabled) {
            in.U8(enabled);
        }
        record.enabled = enabled;
    }
    return ProxyFileStatus::Ok;
}

ListLoad LoadProxyList() {
    loadAttempted = true;
    saveBlocked = false;
    LoadProxyKinds();
    const std::string path = FilePath();
    std::vector<ProxyRecord> records;
    ProxyFileStatus status = ProxyFileStatus::Ok;
    {
        // The file's bytes are let go at the end of this block, before the list's array is made.
        std::vector<uint8_t> bytes;
        int error = 0;
        FileRead read = ReadWholeFile(path, bytes, error);
        if (read == FileRead::Missing) {
            return ListLoad::NoFile;
        }
        if (read == FileRead::Whole) {
            try {
                status = DecodeProxyList(bytes.data(), bytes.size(), records);
            } catch (const std::bad_alloc&) {
                error = ENOMEM;
                read = FileRead::NoMemory;
            }
        }
        if (read != FileRead::Whole) {
            BlockSaveOver(path, error);
            if (read == FileRead::NotRead) {
                ProxyListLock lock;
                ProxyList::Clear();
            }
            return ListLoad::Failed;
        }
    }
    if (status == ProxyFileStatus::BadMagic) {
        ReportLastError("File corrupt: PROXY.DAT");
    }
    if (status != ProxyFileStatus::Ok) {
        {
            ProxyListLock lock;
            ProxyList::Clear();
        }
        // Outside the lock: the message may wait for the user.
        KeepUnreadableFile(path);
        return ListLoad::Failed;
    }
    bool installed = false;
    {
        // The old list stays until the new array has been had.
        ProxyListLock lock;
        std::unique_ptr<ProxyRecord[]> previous;
        ProxyRecord* array = ProxyList::Allocate(static_cast<int32_t>(records.size()), previous);
        installed = array != nullptr || records.empty();
        if (array != nullptr) {
            std::copy(records.begin(), records.end(), array);
        }
    }
    if (!installed) {
        BlockSaveOver(path, ENOMEM);
        return ListLoad::Failed;
    }
    return ListLoad::Loaded;
}

bool SaveProxyList() {
    std::vector<uint8_t> bytes;
    std::vector<KindEntry> kinds;
    {
        ProxyReadLock lock;
        bytes = EncodeProxyList(ProxyList::Records(), ProxyList::Count());
        kinds = AccessEntriesOf(ProxyList::Records(), ProxyList::Count());
    }
    if (saveBlocked) {
        ShowUserMessage(kAppCaption, MessageIcon::Error, "Error writing: PROXY.DAT", true);
        return false;
    }
    // A list without kinds makes no companion file; one that had kinds gets an empty one.
    const std::string kindsPath = KindsPath();
    struct stat existing;
    const bool writeKinds = !kindsSaveBlocked && (!kinds.empty() || lstat(kindsPath.c_str(), &existing) == 0);
    // Both new files are on disk before either is renamed, so that a failure leaves both as they
    // were and only a crash between the two renames can part them; the companion goes first, as
    // an entry without its record is harmless and dropped at the next save.
    PreparedFile kindsFile;
    PreparedFile listFile;
    if (writeKinds && !PrepareFile(kindsPath, EncodeKindEntries(kinds), 0600, kindsFile)) {
        ShowUserMessage(kAppCaption, MessageIcon::Error, "Error writing: PROXY.KINDS", true);
        return false;
    }
    const std::string_view listBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!PrepareFile(FilePath(), listBytes, -1, listFile)) {
        DiscardFile(kindsFile);
        ShowUserMessage(kAppCaption, MessageIcon::Error, "Error writing: PROXY.DAT", true);
        return false;
    }
    if (writeKinds && !CommitFile(kindsFile)) {
        DiscardFile(listFile);
        ShowUserMessage(kAppCaption, MessageIcon::Error, "Error writing: PROXY.KINDS", true);
        return false;
    }
    const bool written = CommitFile(listFile);
    SyncFolder();
    if (!written) {
        ShowUserMessage(kAppCaption, MessageIcon::Error, "Error writing: PROXY.DAT", true);
        return false;
    }
    return true;
}

bool ProxyListLoadAttempted() {
    return loadAttempted;
}
