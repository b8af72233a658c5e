// The seven entry points of quillplg.so. The plug-in's state lives in
// process-wide variables from ems_plugin_init to ems_plugin_finish; the value
// the host keeps for it is never read back.
#include "plugins/eudora/plugin.h"

#include <chrono>
#include <memory>
#include <thread>

#include "platform/log/ProgramLog.h"
#include "plugins/eudora/props.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "shared/RegistryCalls/RegistryCalls.h"

namespace plugin {
namespace {

constexpr const char* kDescription = "Farlake Quillon Plugin";
constexpr const char* kMenuText = "Farlake Quillon Setup";
// Where quillon's address import finds Eudora's configuration folder.
using EudoraFiles::kDataPathKey;
using EudoraFiles::kDataPathValue;
// How long the configuration entry gives quillon to come up, and its window
// to come forward.
constexpr std::chrono::milliseconds kConfigWait{3000};

std::unique_ptr<TPluginGlobals> gGlobals;
std::unique_ptr<TProps> gProps;

void Wait(std::chrono::milliseconds span) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < span)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace
}  // namespace plugin

using namespace plugin;

extern "C" {

int32_t ems_plugin_version(int32_t* apiVersion) {
    if (apiVersion == nullptr) return 1;
    *apiVersion = QUILLPLG_API_VERSION;
    return 0;
}

int32_t ems_plugin_init(void** globals, int32_t /*hostApiVersion*/, TEmsMailConfig* mailConfig,
                        TEmsPluginInfo* info) {
    try {
        // A host that starts the plug-in twice gets the first run ended first.
        if (gProps) gProps->StopRedirection();
        gProps.reset();
        gGlobals = std::make_unique<TPluginGlobals>();
        if (mailConfig != nullptr && mailConfig->ConfigFolder != nullptr)
            gGlobals->ConfigFolder = mailConfig->ConfigFolder;
        try {
            RegistryCalls::SetRegistryValue(RegistryCalls::HKEY_CURRENT_USER, kDataPathKey, true,
                                            RegistryCalls::TRegKind::String, kDataPathValue,
                                            gGlobals->ConfigFolder);
        } catch (...) {
            platform::log::LogCurrentException("plugins/eudora", "ems_plugin_init");
            // Only the address import reads it; the plug-in goes on without it.
        }
        if (globals != nullptr) *globals = gGlobals.get();
        gProps = std::make_unique<TProps>(*gGlobals);
        if (info != nullptr) {
            info->Size = sizeof(TEmsPluginInfo);
            info->SpecialCount = 1;
            info->Description = kDescription;
            info->Id = QUILLPLG_ID;
        }
        gProps->StartRedirection();
        return 0;
    } catch (...) {
        return 1;
    }
}

int32_t ems_plugin_finish(void* /*globals*/) {
    int32_t result = 0;
    try {
        if (gProps) gProps->StopRedirection();
    } catch (...) {
        result = 1;
    }
    // The state goes whatever happened above.
    gProps.reset();
    gGlobals.reset();
    return result;
}

int32_t ems_plugin_config(void* /*globals*/, TEmsMailConfig* /*mailConfig*/) {
    try {
        if (!Quillon_TLB::IsQuillonRunning()) {
            // Not installed: nothing to show.
            if (!Quillon_TLB::StartQuillon()) return 0;
            Wait(kConfigWait);
        }
        // quillon brings its own window to the front.
        int32_t window = 0;
        if (!Quillon_TLB::TFLQuillonProxy().ShowAccounts(window)) return 1;
        Wait(kConfigWait);
        return 0;
    } catch (...) {
        return 1;
    }
}

int32_t ems_special_info(void* /*globals*/, TEmsMenu* menu) {
    if (menu == nullptr) return 1;
    menu->Size = sizeof(TEmsMenu);
    menu->Id = QUILLPLG_ID;
    menu->Text = kMenuText;
    menu->Flags = 4;
    return 0;
}

int32_t ems_special_hook(void* /*globals*/, TEmsMenu* /*menu*/) { return 0; }

int32_t ems_free(void* /*block*/) { return 0; }

}  // extern "C"
