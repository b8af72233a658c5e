#include "ui/xqvSplashForm/xqvSplashForm.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "ui/support/QtTestApp.h"

namespace xqvSplashForm {
namespace {

TEST(TSplashForm, VisibleAtOnceCentredWithTheVersion) {
    uitest::TestApp();
    TSplashForm splash("1.0 (Build 79)");
    EXPECT_TRUE(splash.isVisible());
    EXPECT_EQ(splash.size(), QSize(339, 163));
    EXPECT_EQ(splash.lblVersion->text(), QStringLiteral("1.0 (Build 79)"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(splash.geometry().center(), area.center());
}

}  // namespace
}  // namespace xqvSplashForm
