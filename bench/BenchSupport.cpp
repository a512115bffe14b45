/*
 * Holds the helpers the benchmark commands share: option parsing, the default database path,
 * result lines and the median. ParseChangeOptions takes out "--changes" and hands the rest to
 * ParseTableOptions, which splits each option with TakeOption and checks counts with ParseCount.
 * Each parser prints its own error on stderr and returns false, so the caller only has to stop.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace sorvanto::bench {

namespace fs = std::filesystem;

bool TakeOption(const std::vector<std::string>& args, std::size_t& i, std::string& name,
                std::string& value) {
    name = args[i];
    // Only a "--" argument holding '=' is split in place, so "--rows=5" gives name "--rows" and
    // value "5"; "--database=" gives an empty value, which ParseTableOptions rejects.
    if (std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        return true;
    }
    if (i + 1 >= args.size()) {
        std::cerr << name << " needs a value\n";
        return false;
    }
    // Otherwise the next argument is taken whatever it looks like, and i is left on it so the
    // caller's ++i steps past it.
    value = args[++i];
    return true;
}

bool ParseCount(const std::string& name, const std::string& value, std::int64_t& count) {
    char* end = nullptr;
    errno = 0;
    long long number = std::strtoll(value.c_str(), &end, 10);
    // strtoll skips leading blanks and sets errno on overflow, and *end catches trailing text, so
    // "12x" fails while " 12" and "+12" pass; the upper bound is the largest 32-bit signed value.
    if (value.empty() || *end || errno || number < 1 || number > 0x7FFFFFFF) {
        std::cerr << name << " needs a whole number from 1 to 2147483647: " << value << "\n";
        return false;
    }
    count = number;
    return true;
}

OffscreenArguments::OffscreenArguments() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

bool ParseTableOptions(const std::vector<std::string>& args, TableOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        // rfind(prefix, 0) is 0 only when the argument starts with the prefix, so a nonzero result
        // means no match.
        if (args[i] != "--database" && args[i] != "--rows" && args[i].rfind("--database=", 0) &&
            args[i].rfind("--rows=", 0)) {
            std::cerr << "unknown argument: " << args[i] << "\n";
            return false;
        }
        std::string name, value;
        if (!TakeOption(args, i, name, value))
            return false;
        if (name == "--rows") {
            if (!ParseCount(name, value, options.rows))
                return false;
        } else if (value.empty()) {
            std::cerr << "--database needs a path\n";
            return false;
        } else {
            options.database = value;
        }
    }
    // Resolved only after the loop, so a given --database never reads the environment or creates
    // bench-data.
    if (options.database.empty())
        options.database = DefaultDatabase();
    return true;
}

bool ParseChangeOptions(const std::vector<std::string>& args, TableOptions& options,
                        std::int64_t& changes) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--changes" && args[i].rfind("--changes=", 0) != 0) {
            rest.push_back(args[i]);
            continue;
        }
        std::string name, value;
        if (!TakeOption(args, i, name, value) || !ParseCount(name, value, changes))
            return false;
    }
    if (!ParseTableOptions(rest, options))
        return false;
    // Checked after parsing so that --rows is known whatever the order: "--changes 5000 --rows
    // 1000" fails.
    if (changes > options.rows) {
        std::cerr << "--changes cannot exceed --rows (" << options.rows << ")\n";
        return false;
    }
    return true;
}

std::string DefaultDatabase() {
    if (const char* own = std::getenv("SORVANTO_BENCH_DB"); own && *own)
        return own;
    std::error_code ec;
    fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    // Falls back to the working directory when the link cannot be read; a failure to create the
    // folder is ignored here.
    if (ec || folder.empty())
        folder = fs::current_path();
    folder /= "bench-data";
    fs::create_directories(folder, ec);
    return (folder / "keywords.fdb").string();
}

void PrintResult(const char* name, double value) {
    // %.4g keeps four significant digits: 0.0123456 prints as 0.01235.
    std::printf("%s: %.4g\n", name, value);
}

void PrintResult(const char* name, std::int64_t value) {
    std::printf("%s: %lld\n", name, static_cast<long long>(value));
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    // Sorts its own copy: {3,1,2} gives 2; {4,1,3,2} gives (2+3)/2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace sorvanto::bench
