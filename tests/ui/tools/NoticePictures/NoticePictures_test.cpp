#include "ui/tools/NoticePictures/NoticePictures.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <map>

#include "support/TestEnv.h"
#include "ui/support/QtTestApp.h"

namespace NoticePictures {
namespace {

TEST(NoticePictures, WritesOnePictureOfEachPopup) {
    uitest::TestApp();
    testsupport::TestEnv env;
    const QStringList written = WriteNoticePictures(QString::fromStdString(env.Root()));
    const std::map<QString, QSize> expected = {{"warning.png", {282, 136}},
                                               {"quarantine-notice.png", {220, 75}},
                                               {"progress.png", {220, 75}},
                                               {"splash.png", {339, 163}}};
    ASSERT_EQ(written.size(), static_cast<qsizetype>(expected.size()));
    for (const QString& path : written) {
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        const auto it = expected.find(QFileInfo(path).fileName());
        ASSERT_NE(it, expected.end()) << path.toStdString();
        EXPECT_EQ(image.size() / image.devicePixelRatio(), it->second) << path.toStdString();
    }
}

}  // namespace
}  // namespace NoticePictures
