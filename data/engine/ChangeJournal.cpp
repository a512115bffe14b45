#include "ChangeJournal.h"

#include "Errors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace sorvanto {

namespace {

constexpr char kMark[] = "SORVANTO JOURNAL";
constexpr std::size_t kMarkSize = sizeof(kMark) - 1;
constexpr std::uint32_t kVersion = 1;
// No journal of a table an operator edits by hand comes near this; a bigger file is not ours.
constexpr std::size_t kLargestFile = std::size_t{1} << 31;

std::uint32_t Crc32(const char* data, std::size_t size) noexcept {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// What a journal's bytes are made of.
class TWriter {
public:
    std::string bytes;
    void U8(unsigned v) { bytes.push_back(static_cast<char>(v & 0xFFu)); }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            U8(v >> (8 * i));
    }
    void I32(int v) { U32(static_cast<std::uint32_t>(v)); }
    void I64(std::int64_t v) {
        const auto u = static_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            U8(static_cast<unsigned>(u >> (8 * i)));
    }
    void Text(const std::string& text) {
        U32(static_cast<std::uint32_t>(text.size()));
        bytes += text;
    }
    void Value(const TValue& value) {
        U8(static_cast<unsigned>(value.index()));
        std::visit(
            [this](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, bool>) {
                    U8(v ? 1 : 0);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    I64(v);
                } else if constexpr (std::is_same_v<T, double>) {
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &v, sizeof bits);
                    I64(static_cast<std::int64_t>(bits));
                } else if constexpr (std::is_same_v<T, TBcd>) {
                    I64(v.value);
                    I32(v.scale);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    Text(v);
                } else if constexpr (std::is_same_v<T, TBytes>) {
                    Text(v.data);
                } else if constexpr (std::is_same_v<T, TSQLDate>) {
                    Date(v);
                } else if constexpr (std::is_same_v<T, TSQLTime>) {
                    Time(v);
                } else if constexpr (std::is_same_v<T, TSQLTimeStamp>) {
                    Date(v.date);
                    Time(v.time);
                }
            },
            value);
    }
    // Frames the record begun at `start`: its length and CRC go before it.
    void Frame(std::size_t start) {
        const std::string payload = bytes.substr(start);
        bytes.resize(start);
        U32(static_cast<std::uint32_t>(payload.size()));
        U32(Crc32(payload.data(), payload.size()));
        bytes += payload;
    }

private:
    void Date(const TSQLDate& d) {
        I32(d.year);
        I32(d.month);
        I32(d.day);
    }
    void Time(const TSQLTime& t) {
        I32(t.hour);
        I32(t.minute);
        I32(t.second);
        I32(t.fractions);
    }
};

// A record's bytes read back; running off its end is a fault of the file.
struct TBadJournal {
    std::string reason;
};

class TReader {
public:
    TReader(const char* data, std::size_t size) : data_(data), size_(size) {}
    bool AtEnd() const noexcept { return at_ == size_; }
    unsigned U8() {
        Need(1);
        return static_cast<unsigned char>(data_[at_++]);
    }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(U8()) << (8 * i);
        return v;
    }
    int I32() { return static_cast<int>(U32()); }
    std::int64_t I64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<std::uint64_t>(U8()) << (8 * i);
        return static_cast<std::int64_t>(v);
    }
    std::string Text() {
        const std::uint32_t size = U32();
        Need(size);
        std::string text(data_ + at_, size);
        at_ += size;
        return text;
    }
    TValue Value() {
        switch (U8()) {
        case 0:
            return {};
        case 1:
            return U8() != 0;
        case 2:
            return I64();
        case 3: {
            const auto bits = static_cast<std::uint64_t>(I64());
            double v = 0;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        case 4: {
            TBcd bcd;
            bcd.value = I64();
            bcd.scale = I32();
            return bcd;
        }
        case 5:
            return Text();
        case 6:
            return TBytes{Text()};
        case 7:
            return Date();
        case 8:
            return Time();
        case 9: {
            TSQLTimeStamp stamp;
            stamp.date = Date();
            stamp.time = Time();
            return stamp;
        }
        default:
            throw TBadJournal{"値の種類が読めません"};
        }
    }

private:
    void Need(std::size_t count) const {
        if (size_ - at_ < count)
            throw TBadJournal{"記録が途中で切れています"};
    }
    TSQLDate Date() {
        TSQLDate d;
        d.year = I32();
        d.month = I32();
        d.day = I32();
        return d;
    }
    TSQLTime Time() {
        TSQLTime t;
        t.hour = I32();
        t.minute = I32();
        t.second = I32();
        t.fractions = I32();
        return t;
    }
    const char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

std::string Reason(const char* what, const std::string& path) {
    return std::string(what) + ": " + std::strerror(errno) + " (" + path + ")";
}

// Writes all the bytes, however many calls it takes.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to `size` bytes, however many calls it takes; fewer where the file ends sooner.
std::string ReadAll(int fd, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// A part of a file name made of what any file system takes.
std::string NamePart(const std::string& text, std::size_t most) {
    std::string part;
    for (char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (plain)
            part.push_back(c);
        else if (!part.empty() && part.back() != '_')
            part.push_back('_');
    }
    while (!part.empty() && (part.front() == '.' || part.front() == '_'))
        part.erase(part.begin());
    if (part.size() > most)
        part.erase(0, part.size() - most);
    return part;
}

std::string Hex64(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

std::uint64_t Fnv1a(const std::string& text) noexcept {
    std::uint64_t h = 1469598103934665603ull;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// The moment as a part of a file name: 20261212-143005.
std::string Stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

void WriteShape(TWriter& out, const std::string& table, const std::vector<TFieldDef>& defs) {
    const std::size_t start = out.bytes.size();
    out.U32(kVersion);
    out.Text(table);
    out.U32(static_cast<std::uint32_t>(defs.size()));
    for (const TFieldDef& def : defs) {
        out.Text(def.Name);
        out.I32(static_cast<int>(def.DataType));
        out.I32(def.Size);
    }
    out.Frame(start);
}

void WriteEntry(TWriter& out, const TTableEngine& engine, std::size_t place) {
    const TChange& change = engine.Changes().at(place);
    const int fields = static_cast<int>(engine.Defs().size());
    const std::size_t start = out.bytes.size();
    out.U32(static_cast<std::uint32_t>(place));
    out.U8(static_cast<unsigned>(change.kind));
    if (change.kind != TUpdateKind::ukInsert)
        for (int f = 0; f < fields; ++f)
            out.Value(engine.RowValue(change.oldRow, f));
    if (change.kind != TUpdateKind::ukDelete) {
        for (int f = 0; f < fields; ++f)
            out.U8(change.given[static_cast<std::size_t>(f)] ? 1 : 0);
        for (int f = 0; f < fields; ++f)
            if (change.given[static_cast<std::size_t>(f)])
                out.Value(engine.RowValue(change.newRow, f));
    }
    out.Frame(start);
}

TChangeJournal::TEntry ReadEntry(TReader& in, std::size_t fields) {
    TChangeJournal::TEntry entry;
    const unsigned kind = in.U8();
    if (kind > static_cast<unsigned>(TUpdateKind::ukDelete))
        throw TBadJournal{"変更の種類が読めません"};
    entry.kind = static_cast<TUpdateKind>(kind);
    if (entry.kind != TUpdateKind::ukInsert)
        for (std::size_t f = 0; f < fields; ++f)
            entry.oldValues.push_back(in.Value());
    entry.given.resize(fields);
    entry.newValues.assign(fields, TValue{});
    if (entry.kind != TUpdateKind::ukDelete) {
        for (std::size_t f = 0; f < fields; ++f) {
            const unsigned flag = in.U8();
            if (flag > 1)
                throw TBadJournal{"項目の印が読めません"};
            if (flag)
                entry.given.Set(f);
        }
        if (entry.kind == TUpdateKind::ukModify)
            entry.newValues = entry.oldValues;
        for (std::size_t f = 0; f < fields; ++f)
            if (entry.given[f])
                entry.newValues[f] = in.Value();
    }
    if (!in.AtEnd())
        throw TBadJournal{"記録の後に余分なバイトがあります"};
    return entry;
}

std::size_t HashValues(const std::vector<TValue>& values) {
    TWriter bytes;
    for (const TValue& value : values)
        bytes.Value(value);
    return std::hash<std::string>{}(bytes.bytes);
}

// A value as one cell of the conflicts file: tabs, line breaks and backslashes escaped.
std::string CellText(const TValue& value) {
    std::string text;
    char buffer[64];
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                text = "NULL";
            } else if constexpr (std::is_same_v<T, bool>) {
                text = v ? "TRUE" : "FALSE";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                text = std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                std::snprintf(buffer, sizeof buffer, "%.17g", v);
                text = buffer;
            } else if constexpr (std::is_same_v<T, TBcd>) {
                const auto magnitude = v.value < 0 ? 0 - static_cast<std::uint64_t>(v.value)
                                                   : static_cast<std::uint64_t>(v.value);
                std::string digits = std::to_string(magnitude);
                if (v.scale > 0) {
                    if (digits.size() <= static_cast<std::size_t>(v.scale))
                        digits.insert(0, static_cast<std::size_t>(v.scale) + 1 - digits.size(),
                                      '0');
                    digits.insert(digits.size() - static_cast<std::size_t>(v.scale), ".");
                }
                text = (v.value < 0 ? "-" : "") + digits;
            } else if constexpr (std::is_same_v<T, std::string>) {
                text = v;
            } else if constexpr (std::is_same_v<T, TBytes>) {
                text = "0x";
                for (unsigned char c : v.data) {
                    std::snprintf(buffer, sizeof buffer, "%02X", c);
                    text += buffer;
                }
            } else if constexpr (std::is_same_v<T, TSQLDate>) {
                std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", v.year, v.month, v.day);
                text = buffer;
            } else if constexpr (std::is_same_v<T, TSQLTime>) {
                std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%04d", v.hour, v.minute,
                              v.second, v.fractions);
                text = buffer;
            } else if constexpr (std::is_same_v<T, TSQLTimeStamp>) {
                std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%04d",
                              v.date.year, v.date.month, v.date.day, v.time.hour, v.time.minute,
                              v.time.second, v.time.fractions);
                text = buffer;
            }
        },
        value);
    std::string cell;
    for (char c : text) {
        switch (c) {
        case '\t':
            cell += "\\t";
            break;
        case '\n':
            cell += "\\n";
            break;
        case '\r':
            cell += "\\r";
            break;
        case '\\':
            cell += "\\\\";
            break;
        default:
            cell.push_back(c);
        }
    }
    return cell;
}

} // namespace

TChangeJournal::TChangeJournal(std::string folder, const std::string& database,
                               const std::string& table)
    : folder_(std::move(folder)), table_(table) {
    std::string name = NamePart(database, 80);
    if (!name.empty())
        name += '-';
    name += NamePart(table, 64);
    path_ = folder_ + "/" + name + "-" + Hex64(Fnv1a(database + '\0' + table)) + ".journal";
}

TChangeJournal::~TChangeJournal() {
    CloseFile();
    if (lock_ >= 0)
        ::close(lock_);
}

std::string TChangeJournal::Claim() {
    if (lock_ >= 0)
        return {};
    const std::string lock = path_ + ".lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Reason("開けません", lock);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        const std::string why = Reason("ロックできません", lock);
        ::close(fd);
        return held ? "この表の未送信の変更は別のウィンドウが保存しています" : why;
    }
    lock_ = fd;
    return {};
}

void TChangeJournal::CloseFile() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::string TChangeJournal::StateFolder() {
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
        state = xdg;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h && h[0] == '/')
            home = h;
        else if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir)
            home = user->pw_dir;
        if (home.empty() || home[0] != '/')
            return {};
        state = home + "/.local/state";
    }
    while (state.size() > 1 && state.back() == '/')
        state.pop_back();
    return state + "/sorvanto";
}

std::string TChangeJournal::CheckFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/')
        return "保存先のフォルダが決まりません (HOME も XDG_STATE_HOME もありません)";
    // The folders on the way are made as mkdir -p would, for the user alone.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Reason("フォルダを作れません", folder);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return Reason("フォルダを調べられません", folder);
    if (S_ISLNK(st.st_mode))
        return folder + ": フォルダではなくリンクです";
    if (!S_ISDIR(st.st_mode))
        return folder + ": フォルダではありません";
    if (st.st_uid != ::geteuid())
        return folder + ": 他のユーザーのフォルダです (所有者 " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return Reason("フォルダを本人だけのものにできません", folder);
    // Whoever may write into the folder above could put another folder in this one's place.
    const std::string up = folder.substr(0, std::max<std::size_t>(folder.rfind('/'), 1));
    struct stat upper {};
    if (::stat(up.c_str(), &upper) != 0)
        return Reason("フォルダを調べられません", up);
    const bool othersWrite = (upper.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if ((upper.st_uid != ::geteuid() && upper.st_uid != 0) ||
        (othersWrite && !(upper.st_mode & S_ISVTX)))
        return up + ": 他のユーザーが書き込めるフォルダです";
    return {};
}

namespace {

// Reads the journal file whole, once it has checked that the file is a plain file of the user's
// own, open to no one else and of a size a journal can have. Returns why it could not; empty
// when it did.
std::string ReadJournalFile(int fd, const std::string& path, std::string& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Reason("調べられません", path);
    if (!S_ISREG(st.st_mode))
        return "普通のファイルではありません";
    if (st.st_uid != ::geteuid())
        return "他のユーザーのファイルです (所有者 " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 077) != 0)
        return "本人以外も読み書きできるファイルです";
    if (static_cast<std::uint64_t>(st.st_size) > kLargestFile)
        return "大きすぎます";
    bytes = ReadAll(fd, static_cast<std::size_t>(st.st_size));
    return {};
}

// The record that describes the file must describe these fields.
void CheckShape(TReader& in, const std::vector<TFieldDef>& defs) {
    const std::uint32_t version = in.U32();
    if (version != kVersion)
        throw TBadJournal{"版が違います (" + std::to_string(version) + ")"};
    in.Text(); // the table, for a reader's eyes
    bool same = in.U32() == defs.size();
    for (std::size_t f = 0; same && f < defs.size(); ++f) {
        same = in.Text() == defs[f].Name;
        same = in.I32() == static_cast<int>(defs[f].DataType) && same;
        same = in.I32() == defs[f].Size && same;
    }
    if (!same || !in.AtEnd())
        throw TBadJournal{"テーブルの列が今のテーブルと違います"};
}

// The next record of the bytes from `at` on; false at their end, or where the last record was
// cut short or torn. Throws on a damaged record that is not the last.
bool NextRecord(const std::string& bytes, std::size_t& at, TReader& record) {
    if (at >= bytes.size() || bytes.size() - at < 8)
        return false; // the end, or the last record cut short
    TReader frame(bytes.data() + at, 8);
    const std::uint32_t size = frame.U32();
    const std::uint32_t crc = frame.U32();
    if (bytes.size() - at - 8 < size)
        return false; // the last record, cut short
    const char* payload = bytes.data() + at + 8;
    const bool last = at + 8 + size == bytes.size();
    if (Crc32(payload, size) != crc) {
        if (last)
            return false; // the last record, torn
        throw TBadJournal{"記録が壊れています"};
    }
    at += 8 + size;
    record = TReader(payload, size);
    return true;
}

// The entries the records after the mark hold, for a table of these fields.
std::vector<TChangeJournal::TEntry> ReadRecords(const std::string& bytes,
                                                const std::vector<TFieldDef>& defs) {
    if (bytes.size() < kMarkSize || bytes.compare(0, kMarkSize, kMark) != 0)
        throw TBadJournal{"このプログラムのジャーナルではありません"};
    std::vector<TChangeJournal::TEntry> entries;
    std::size_t at = kMarkSize;
    TReader in(nullptr, 0);
    if (!NextRecord(bytes, at, in))
        throw TBadJournal{"列の記述がありません"};
    CheckShape(in, defs);
    while (NextRecord(bytes, at, in)) {
        const std::uint32_t place = in.U32();
        if (place > entries.size())
            throw TBadJournal{"記録の順序が違います"};
        TChangeJournal::TEntry entry = ReadEntry(in, defs.size());
        if (place == entries.size())
            entries.push_back(std::move(entry));
        else
            entries[place] = std::move(entry);
    }
    return entries;
}

} // namespace

TChangeJournal::TRead TChangeJournal::Read(const std::vector<TFieldDef>& defs) const {
    TRead read;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return read;
        read.found = true;
        read.fault = errno == ELOOP ? "ファイルではなくリンクです" : Reason("開けません", path_);
        return read;
    }
    read.found = true;
    std::string bytes;
    read.fault = ReadJournalFile(fd, path_, bytes);
    ::close(fd);
    if (!read.fault.empty())
        return read;
    try {
        read.entries = ReadRecords(bytes, defs);
    } catch (const TBadJournal& bad) {
        read.entries.clear();
        read.fault = bad.reason;
    }
    return read;
}

std::string TChangeJournal::SetAside() const {
    std::string aside = path_ + ".bad-" + Stamp();
    struct stat st {};
    for (int n = 2; ::lstat(aside.c_str(), &st) == 0; ++n)
        aside = path_ + ".bad-" + Stamp() + "-" + std::to_string(n);
    // rename moves a link itself, not what it names: nothing outside the folder is touched.
    if (::rename(path_.c_str(), aside.c_str()) != 0)
        throw EDatabaseError(Reason("ジャーナルを移せません", path_));
    return aside;
}

std::string TChangeJournal::Put(const TTableEngine& engine, std::size_t place) {
    if (fd_ < 0 || place > entries_)
        return Rewrite(engine);
    TWriter out;
    WriteEntry(out, engine, place);
    if (!WriteAll(fd_, out.bytes) || ::fdatasync(fd_) != 0) {
        const std::string why = Reason("書き込めません", path_);
        // What is in the file now may end in a torn record: the next change writes it anew.
        CloseFile();
        return why;
    }
    if (place == entries_)
        ++entries_;
    return {};
}

std::string TChangeJournal::Rewrite(const TTableEngine& engine) {
    CloseFile();
    entries_ = 0;
    if (engine.Changes().empty())
        return Remove();
    TWriter out;
    out.bytes.assign(kMark, kMarkSize);
    WriteShape(out, table_, engine.Defs());
    for (std::size_t i = 0; i < engine.Changes().size(); ++i)
        WriteEntry(out, engine, i);
    const std::string fresh = path_ + ".new";
    ::unlink(fresh.c_str()); // whatever was left there, a link included
    const int fd = ::open(fresh.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0600);
    if (fd < 0)
        return Reason("書き込めません", fresh);
    if (!WriteAll(fd, out.bytes) || ::fsync(fd) != 0) {
        const std::string why = Reason("書き込めません", fresh);
        ::close(fd);
        ::unlink(fresh.c_str());
        return why;
    }
    if (::rename(fresh.c_str(), path_.c_str()) != 0) {
        const std::string why = Reason("置き換えられません", path_);
        ::close(fd);
        ::unlink(fresh.c_str());
        return why;
    }
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    fd_ = fd;
    entries_ = engine.Changes().size();
    return {};
}

std::string TChangeJournal::Remove() {
    CloseFile();
    entries_ = 0;
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        return Reason("消せません", path_);
    if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::vector<TChangeJournal::TEntry> TChangeJournal::LayOnto(TTableEngine& engine,
                                                            const std::vector<TEntry>& entries) {
    const std::size_t fields = engine.Defs().size();
    // Every value must fit its field before anything is laid on: a journal is all or nothing.
    for (const TEntry& entry : entries) {
        if (entry.newValues.size() != fields ||
            (entry.kind != TUpdateKind::ukInsert && entry.oldValues.size() != fields))
            throw EDatabaseError("ジャーナルの変更がテーブルの列に合いません");
        for (std::size_t f = 0; f < fields; ++f) {
            const TValue& value = entry.newValues[f];
            if (entry.kind != TUpdateKind::ukDelete && entry.given[f] && !IsNull(value) &&
                !(engine.CheckValue(static_cast<int>(f), value) == value))
                throw EDatabaseError("ジャーナルの値が項目 '" + engine.Defs()[f].Name +
                                     "' に合いません");
        }
    }
    // Each modification and deletion claims the first unclaimed row that holds all its old
    // values, as the statement that sends it finds its row.
    std::unordered_multimap<std::size_t, std::size_t> wanted;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind != TUpdateKind::ukInsert)
            wanted.emplace(HashValues(entries[i].oldValues), i);
    std::vector<int> rowOf(entries.size(), -1);
    const int rows = engine.ViewCount();
    std::vector<TValue> values(fields);
    for (int p = 0; p < rows && !wanted.empty(); ++p) {
        for (std::size_t f = 0; f < fields; ++f)
            values[f] = engine.Value(p, static_cast<int>(f));
        auto [from, to] = wanted.equal_range(HashValues(values));
        for (auto it = from; it != to; ++it) {
            if (entries[it->second].oldValues == values) {
                rowOf[it->second] = p;
                wanted.erase(it);
                break;
            }
        }
    }
    // In the log's order. Until rows are inserted at the end, a row read moves up only by the
    // rows above it that are deleted.
    std::vector<TEntry> conflicts;
    std::vector<int> deleted;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TEntry& entry = entries[i];
        if (entry.kind == TUpdateKind::ukInsert) {
            engine.InsertRow(engine.ViewCount(), entry.newValues, entry.given);
            continue;
        }
        if (rowOf[i] < 0) {
            conflicts.push_back(entry);
            continue;
        }
        const auto above = std::lower_bound(deleted.begin(), deleted.end(), rowOf[i]);
        const int position = rowOf[i] - static_cast<int>(above - deleted.begin());
        if (entry.kind == TUpdateKind::ukModify) {
            engine.ModifyRow(position, entry.newValues, entry.given);
        } else {
            engine.DeleteRow(position);
            deleted.insert(above, rowOf[i]);
        }
    }
    return conflicts;
}

std::string TChangeJournal::WriteConflicts(const std::vector<TFieldDef>& defs,
                                           const std::vector<TEntry>& entries) const {
    std::string base = path_.substr(0, path_.size() - std::strlen(".journal"));
    std::string name = base + "-conflicts-" + Stamp() + ".tsv";
    std::string text = "操作";
    for (const char* side : {"元の値", "新しい値"})
        for (const TFieldDef& def : defs)
            text += std::string("\t") + side + ":" + def.Name;
    text += '\n';
    for (const TEntry& entry : entries) {
        text += entry.kind == TUpdateKind::ukDelete ? "削除" : "変更";
        for (const TValue& value : entry.oldValues)
            text += "\t" + CellText(value);
        for (std::size_t f = 0; f < defs.size(); ++f)
            text += "\t" + (entry.kind == TUpdateKind::ukModify && entry.given[f]
                                ? CellText(entry.newValues[f])
                                : std::string());
        text += '\n';
    }
    int fd = -1;
    for (int n = 2; fd < 0; ++n) {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            throw EDatabaseError(Reason("書き出せません", name));
        if (fd < 0)
            name = base + "-conflicts-" + Stamp() + "-" + std::to_string(n) + ".tsv";
    }
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written)
        throw EDatabaseError(Reason("書き出せません", name));
    return name;
}

} // namespace sorvanto
