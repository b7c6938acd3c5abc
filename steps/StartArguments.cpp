#include "StartArguments.h"

#include <algorithm>
#include <optional>

namespace velmora::steps {
namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return Lower(a) == Lower(b); });
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = Lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "%XX" becomes its byte; a '%' not followed by two hex digits stays as it is. A NUL byte can be
// no part of a path: nothing is given then.
std::optional<std::string> PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            const char byte = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            if (byte == '\0') {
                return std::nullopt;
            }
            out += byte;
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "C:" or "C|" (the old way of writing a drive in a URI) at the start of `text`.
bool StartsWithDrive(std::string_view text) {
    return text.size() >= 2 && IsDriveLetter(text[0]) && (text[1] == ':' || text[1] == '|');
}

// The local path of a file URI, or nothing when `argument` is none.
std::optional<std::string> PathOfFileUri(std::string_view argument, PathStyle style) {
    constexpr std::string_view kScheme = "file:";
    if (!StartsWithNoCase(argument, kScheme)) {
        return std::nullopt;
    }
    std::string_view rest = argument.substr(kScheme.size());
    // The query and the fragment name no part of the file.
    rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
    std::string_view host;
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        host = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (rest.empty() || rest.front() != '/') {
        return std::nullopt;  // "file:notes.txt", "file://server": no path of this computer
    }
    std::string path;
    if (host.empty() || EqualsNoCase(host, "localhost")) {
        path = rest;
    } else if (style == PathStyle::Windows && StartsWithDrive(host)) {
        // "file://C:/dir": the drive written where the host belongs.
        path = std::string(host) + std::string(rest);
    } else if (style == PathStyle::Windows) {
        path = "//" + std::string(host) + std::string(rest);  // a share on another computer
    } else {
        return std::nullopt;  // not on this computer
    }
    std::optional<std::string> decoded = PercentDecoded(path);
    if (!decoded) {
        return std::nullopt;
    }
    if (style == PathStyle::Windows) {
        std::string& p = *decoded;
        if (p.size() >= 3 && p[0] == '/' && StartsWithDrive(std::string_view(p).substr(1))) {
            p.erase(0, 1);
        }
        if (StartsWithDrive(p)) {
            p[1] = ':';
        }
        std::replace(p.begin(), p.end(), '/', '\\');
    }
    return decoded;
}

}  // namespace

std::string PathFromArgument(std::string_view argument, PathStyle style) {
    if (std::optional<std::string> path = PathOfFileUri(argument, style)) {
        return *std::move(path);
    }
    return std::string(argument);
}

StartRequest ReadStartArguments(const std::vector<std::string>& arguments, const FileProbe& probe,
                                PathStyle style) {
    std::vector<std::string> paths;
    for (const std::string& argument : arguments) {
        if (!argument.empty()) {
            paths.push_back(PathFromArgument(argument, style));
        }
    }
    StartRequest request;
    if (paths.empty()) {
        return request;
    }
    const std::string& path = paths.front();
    if (probe.directoryExists(path)) {
        request.folderBoxText = path;
    } else {
        request.fileBoxText = path;
    }
    if (paths.size() > 1) {
        request.notice = "Velmora codes one file or one folder at a time.\r\nOf the " +
                         std::to_string(paths.size()) + " given it took the first:\r\n" + path;
    }
    return request;
}

}  // namespace velmora::steps
