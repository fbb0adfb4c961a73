// Stands in for the CUPS `lp` client in the print command's tests: writes its argument vector, each
// argument followed by a NUL byte, then the numbers of the descriptors above 2 it was given, one per
// line, to "<pid>.args" in the folder named by FAKE_LP_RECORD_DIR, and exits.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* folder = std::getenv("FAKE_LP_RECORD_DIR");
  if (folder == nullptr) return 2;
  std::string content;
  for (int i = 0; i < argc; ++i) {
    content += argv[i];
    content.push_back('\0');
  }
  // Listed before anything else is opened, so every descriptor above 2 (but the listing's own) was
  // inherited.
  content += "fds:";
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd > 2 && fd != ::dirfd(fds)) content += " " + std::to_string(fd);
    }
    ::closedir(fds);
  }
  content.push_back('\0');
  const std::string base = std::string(folder) + "/" + std::to_string(::getpid());
  // Written aside and renamed, so a reader never sees a half-written record.
  const std::string partial = base + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return 3;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  if (std::fclose(file) != 0 || !written) return 4;
  return std::rename(partial.c_str(), (base + ".args").c_str()) == 0 ? 0 : 5;
}
