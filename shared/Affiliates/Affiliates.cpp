#include "shared/Affiliates/Affiliates.h"

#include "platform/files/ReadFile.h"
#include "platform/http/HttpGet.h"
#include "platform/log/ProgramLog.h"
#include "platform/text/Ascii.h"
#include "shared/RegistryCalls/RegistryCallsEx.h"
#include "shared/appver/appver.h"

namespace Affiliates {

namespace {

bool IsWebHost(std::string_view host) {
    const std::string h = platform::text::AsciiLower(host.substr(0, 8));
    const size_t scheme = h.starts_with("https://") ? 8 : h.starts_with("http://") ? 7 : 0;
    if (scheme == 0 || host.size() == scheme) return false;
    // Scheme and authority only: a path, query or fragment would change what
    // the page path and query mean.
    for (char c : host.substr(scheme)) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
            return false;
    }
    return true;
}

std::string Code(std::string_view key, std::string_view name,
                 RegistryCalls::RootKey root = RegistryCalls::HKEY_CURRENT_USER) {
    auto v =
        RegistryCallsEx::GetRegistryValue(root, key, RegistryCallsEx::TRegKindEx::String, name);
    auto text = RegistryCalls::VarToString(v);
    return platform::http::EscapeQueryValue(text ? *text : std::string());
}

bool FileExists(const std::string& path) {
    return !path.empty() && platform::files::IsRegularFile(path);
}

}  // namespace

std::string DispatchHost() {
    try {
        auto v =
            RegistryCalls::GetRegistryValue(RegistryCalls::HKEY_CURRENT_USER, kDispatchOptionsKey,
                                            RegistryCalls::TRegKind::String, kDispatchHostValue);
        auto host = RegistryCalls::VarToString(v).value_or(std::string());
        while (host.ends_with('/')) host.pop_back();
        if (IsWebHost(host)) return host;
    } catch (...) {
        platform::log::LogCurrentException("Affiliates", "DispatchHost");
    }
    return std::string(kDefaultDispatchHost);
}

std::string BuildDispatchURL(std::string_view codesKey, std::string_view pageCode,
                             const std::string& programPath) {
    try {
        if (!FileExists(programPath)) return {};
        uint16_t major, minor, release, build;
        appver::GetFileVersion(programPath, major, minor, release, build);
        const std::string oc = platform::http::EscapeQueryValue(pageCode);
        std::string url = DispatchHost() + "/php/disp0201.php";
        url += "?pc=" + Code(codesKey, "Prd");
        url += "&rc=" + Code(codesKey, "Aff");
        url += "&ps=T";
        url += "&oc=" + oc;
        url += "&mjv=" + std::to_string(major);
        url += "&mnv=" + std::to_string(minor);
        url += "&bld=" + std::to_string(build);
        url += "&cd=" + Code(codesKey, "Cd");
        url += "&dcc=" + Code(codesKey, "Dcc");
        url += "&drc=" + Code(codesKey, "Drc");
        url += "&mo=" + Code(kMakerKey, "Mo", RegistryCalls::HKEY_LOCAL_MACHINE);
        url += "&sid=" + Code(codesKey, "Sid");
        return url;
    } catch (...) {
        return {};
    }
}

}  // namespace Affiliates
