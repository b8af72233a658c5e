#include "shared/OutlookModel/OutlookModel.h"

namespace OutlookModel {
namespace {

TApplicationFactory& Factory() {
    static TApplicationFactory factory;
    return factory;
}

}  // namespace

std::shared_ptr<IApplication> CreateOutlookApplication() {
    if (const TApplicationFactory& factory = Factory()) {
        if (auto application = factory()) return application;
    }
    throw EOutlookError("Outlook is not available");
}

void SetOutlookApplicationFactory(TApplicationFactory factory) { Factory() = std::move(factory); }

}  // namespace OutlookModel
