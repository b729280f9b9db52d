// Builds the configuration archive Recovery.dat: collects the entries (a folder tree, single files,
// a generated banner picture), turns UTF-8 text entries into the UTF-16LE form the program reads,
// zips them with fixed time stamps and scrambles the result with the program's archive key.
// Also lists the entries of an existing archive, to check what a build shipped.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/shell/ConfigArchive.h"
#include "core/TextConv.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: tarsen-make-data-files --output Recovery.dat [--input DIR] [--add ENTRY=FILE]...\n"
    "                              [--banner ENTRY]\n"
    "       tarsen-make-data-files --list Recovery.dat\n"
    "Text entries (*.txt) written in UTF-8 are stored as UTF-16LE with a byte-order mark and CR "
    "LF\n"
    "line ends; files that already start with a UTF-16LE byte-order mark are stored unchanged.\n";

bool ReadFile(const fs::path& path, std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  bytes.clear();
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

std::string TextEntry(const std::string& name, const std::string& bytes) {
  if (!name.ends_with(".txt") || bytes.starts_with("\xFF\xFE")) return bytes;
  std::string text;
  for (char c : bytes) {
    if (c == '\r') continue;
    if (c == '\n') text += '\r';
    text += c;
  }
  return "\xFF\xFE" + tarsen::Utf8ToUtf16LeBytes(text);
}

void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 468 x 60 24-bit banner in the product's colours: a left-to-right blend from deep teal to sky
// blue.
std::string MakeBanner() {
  const int width = 468, height = 60;
  const int rowBytes = width * 3;  // already a multiple of 4
  std::string bmp = "BM";
  PutLe(bmp, 54 + rowBytes * height, 4);
  PutLe(bmp, 0, 4);
  PutLe(bmp, 54, 4);
  PutLe(bmp, 40, 4);
  PutLe(bmp, width, 4);
  PutLe(bmp, height, 4);
  PutLe(bmp, 1, 2);
  PutLe(bmp, 24, 2);
  PutLe(bmp, 0, 4);
  PutLe(bmp, rowBytes * height, 4);
  PutLe(bmp, 2835, 4);
  PutLe(bmp, 2835, 4);
  PutLe(bmp, 0, 4);
  PutLe(bmp, 0, 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bmp += static_cast<char>(0x6E + (0xF2 - 0x6E) * x / width);  // blue
      bmp += static_cast<char>(0x55 + (0x9E - 0x55) * x / width);  // green
      bmp += static_cast<char>(0x0B + (0x34 - 0x0B) * x / width);  // red
    }
  }
  return bmp;
}

int List(const fs::path& path) {
  std::string bytes;
  if (!ReadFile(path, bytes)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  tarsen::ScrambleConfigArchive(bytes);
  tarsen::CConfigArchive archive;
  if (!archive.Open(std::move(bytes))) {
    std::fprintf(stderr, "%s is not a configuration archive\n", path.c_str());
    return 1;
  }
  for (const std::string& name : archive.EntryNames()) {
    std::optional<std::string> data = archive.ReadEntry(name);
    std::printf("%10zu  %s\n", data ? data->size() : 0, name.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--list") return List(args[1]);

  std::map<std::string, std::string> entries;  // sorted by name, so the output is reproducible
  fs::path output;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i + 1 >= args.size()) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const std::string& option = args[i];
    const std::string& value = args[++i];
    if (option == "--output") {
      output = value;
    } else if (option == "--input") {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(value, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string name = fs::relative(it->path(), value).generic_string();
        std::string bytes;
        if (!ReadFile(it->path(), bytes)) {
          std::fprintf(stderr, "cannot read %s\n", it->path().c_str());
          return 1;
        }
        entries[name] = TextEntry(name, bytes);
      }
      if (ec) {
        std::fprintf(stderr, "cannot read folder %s: %s\n", value.c_str(), ec.message().c_str());
        return 1;
      }
    } else if (option == "--add") {
      size_t eq = value.find('=');
      std::string bytes;
      if (eq == std::string::npos || eq == 0 || !ReadFile(value.substr(eq + 1), bytes)) {
        std::fprintf(stderr, "bad --add %s (ENTRY=FILE, file readable)\n", value.c_str());
        return 1;
      }
      std::string name = value.substr(0, eq);
      entries[name] = TextEntry(name, bytes);
    } else if (option == "--banner") {
      entries[value] = MakeBanner();
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (output.empty() || entries.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string zip = tarsen::MakeZipArchive({entries.begin(), entries.end()});
  if (zip.empty()) {
    std::fputs("building the ZIP archive failed\n", stderr);
    return 1;
  }
  tarsen::ScrambleConfigArchive(zip);
  if (!WriteFile(output, zip)) {
    std::fprintf(stderr, "cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
