#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/FileMappings.h"

namespace {

const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
constexpr std::size_t pages = 64;

// The mapping's resident kilobytes, from its own smaps entry.
long residentKB(const void* start) {
    std::ifstream smaps("/proc/self/smaps");
    std::ostringstream prefix;
    prefix << std::hex << reinterpret_cast<std::uintptr_t>(start) << '-';
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        if (line.rfind(prefix.str(), 0) == 0) inside = true;
        if (inside && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
    }
    return -1;
}

char* mapFile(const std::string& path, int prot) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    void* data = ::mmap(nullptr, pages * pageSize, prot, MAP_PRIVATE, fd, 0);
    ::close(fd);
    return data == MAP_FAILED ? nullptr : static_cast<char*>(data);
}

// What went wrong, or nothing: `code` read before, `relocated` written to
// and made read-only, as a library's relocated data is.
std::string pageOut(char* code, char* relocated, const std::string& content) {
    const std::size_t length = pages * pageSize;
    long touched = 0;
    for (std::size_t i = 0; i < length; i += pageSize) touched += code[i];
    if (touched == 0 || residentKB(code) < static_cast<long>(length / 1024))
        return "the code was not resident";
    if (platform::pageOutFileMappings({"another-library", "pilvar-mapped-library"}) != 2 * length)
        return "not both mappings asked";
    if (residentKB(code) != 0) return "the idle code stayed: " + std::to_string(residentKB(code)) + " kB";
    if (std::memcmp(code, content.data(), length) != 0) return "the code reads otherwise";
    if (std::memcmp(relocated, "written", 7) != 0) return "the written page went";
    if (std::memcmp(relocated + 7, content.data() + 7, length - 7) != 0)
        return "the written mapping reads otherwise";
    if (platform::pageOutFileMappings({"no-such-mapping", "another-library"}) != 0)
        return "another file's mapping asked";
    return {};
}

}  // namespace

// A library's idle code leaves the process's memory and reads the same when
// used again, for the root that owns the library and for a user who may
// not write it (the kernel pages out a file only for its owner or a
// writer); a read-only mapping with pages of its own keeps what was written
// to them.
TEST(FileMappings, IdlePagesLeaveAndReadTheSameOwnPagesStay) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("pilvar-mapped-library.so").toStdString();
    std::string content(pages * pageSize, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    for (const bool anotherUser : {false, true}) {
        SCOPED_TRACE(anotherUser ? "a user who cannot write the file" : "this process's user");
        char* code = mapFile(path, PROT_READ);
        char* relocated = mapFile(path, PROT_READ | PROT_WRITE);
        ASSERT_TRUE(code && relocated);
        std::memcpy(relocated, "written", 7);
        ASSERT_EQ(::mprotect(relocated, pages * pageSize, PROT_READ), 0);
        if (!anotherUser) {
            EXPECT_EQ(pageOut(code, relocated, content), "");
        } else if (::geteuid() == 0) {
            int pipe[2];
            ASSERT_EQ(::pipe(pipe), 0);
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(pipe[0]);
                std::string failure = ::setgid(65534) == 0 && ::setuid(65534) == 0
                                          ? pageOut(code, relocated, content)
                                          : "cannot become another user";
                if (failure.empty()) failure = "ok";
                [[maybe_unused]] const auto written = ::write(pipe[1], failure.data(), failure.size());
                ::_exit(0);
            }
            ::close(pipe[1]);
            std::string answer(200, '\0');
            const auto n = ::read(pipe[0], answer.data(), answer.size());
            ::close(pipe[0]);
            ::waitpid(child, nullptr, 0);
            EXPECT_EQ(answer.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0), "ok");
        }
        ::munmap(code, pages * pageSize);
        ::munmap(relocated, pages * pageSize);
    }
}
