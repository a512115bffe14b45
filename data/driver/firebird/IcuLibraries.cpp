// The engine finds the ICU libraries by trying every version from 4.0 to 7.9 by name, two
// libraries and a few spellings each: some 470 names that do not exist before the one installed.
// The dynamic loader answers each miss by mapping its cache, searching every library folder and
// unmapping the cache again, and in a process with threads each unmap interrupts the other
// processors: a third of a second at every start of the program, half the processor time of a
// short test. The program's own `dlopen` therefore takes the ICU names itself and looks for each
// as one file in the folders such libraries live in; every other name goes to the loader as it
// came. The engine sees what it saw before: the installed version loads, any other fails.
#include "FirebirdClient.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace sorvanto::fbdrv {

namespace {

using DlopenFunction = void* (*)(const char*, int);

DlopenFunction LoaderDlopen() {
    static const auto next = reinterpret_cast<DlopenFunction>(::dlsym(RTLD_NEXT, "dlopen"));
    return next;
}

std::string FolderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// The folders the loader would find a system library in: those of LD_LIBRARY_PATH, the one the
// C++ runtime came from (the platform's library folder), then the usual ones.
std::vector<std::string> LibraryFolders() {
    std::vector<std::string> folders;
    auto add = [&](std::string folder) {
        if (!folder.empty() && folder.front() == '/' &&
            std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    };
    if (const char* path = std::getenv("LD_LIBRARY_PATH")) {
        std::string_view rest = path;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            add(std::string(rest.substr(0, colon)));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&std::free), &info) && info.dli_fname)
        add(FolderOf(info.dli_fname));
    for (const char* folder : {"/usr/local/lib", "/usr/lib", "/lib"})
        add(folder);
    return folders;
}

const std::vector<std::string>& IcuFolders() {
    static const std::vector<std::string> folders = LibraryFolders();
    return folders;
}

bool IsIcuName(const char* file) {
    return file &&
           (std::strncmp(file, "libicuuc.so", 11) == 0 ||
            std::strncmp(file, "libicui18n.so", 13) == 0) &&
           !std::strchr(file, '/');
}

// The ICU library of that name in the first folder that has it; where none has, the name in the
// first folder, which the loader refuses at once with its own message.
std::string IcuPath(const char* file) {
    const std::vector<std::string>& folders = IcuFolders();
    for (const std::string& folder : folders) {
        std::string path = folder + '/' + file;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return path;
    }
    return (folders.empty() ? std::string("/usr/lib") : folders.front()) + '/' + file;
}

} // namespace

void PrepareIcuSearch() {
    LoaderDlopen();
    IcuFolders();
}

} // namespace sorvanto::fbdrv

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    using namespace sorvanto::fbdrv;
    if (IsIcuName(file))
        return LoaderDlopen()(IcuPath(file).c_str(), mode);
    return LoaderDlopen()(file, mode);
}
