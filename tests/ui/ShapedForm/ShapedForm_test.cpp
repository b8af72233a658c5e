#include "ui/ShapedForm/ShapedForm.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "ui/support/QtTestApp.h"

namespace ShapedForm {
namespace {

struct CornerCase {
    const char* name;
    std::optional<QRect> workArea;
    QSize size;
    QPoint expected;
};

void PrintTo(const CornerCase& c, std::ostream* os) { *os << c.name; }

class CornerRule : public ::testing::TestWithParam<CornerCase> {};

TEST_P(CornerRule, PlacesInsideLowerRightCorner) {
    const CornerCase& c = GetParam();
    EXPECT_EQ(GetCornerPosition(c.workArea, c.size), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CornerRule,
    ::testing::Values(
        CornerCase{"WarningOn1024x738", QRect(0, 0, 1024, 738), {282, 136}, {737, 597}},
        CornerCase{"NoticeOn1024x738", QRect(0, 0, 1024, 738), {220, 75}, {799, 658}},
        // A panel on the left or at the top moves the work area's origin.
        CornerCase{"AreaNotAtOrigin", QRect(48, 30, 976, 708), {282, 136}, {737, 597}},
        CornerCase{"SecondScreenArea", QRect(1024, 0, 1280, 1024), {220, 75}, {2079, 944}},
        CornerCase{"NoScreen", std::nullopt, {282, 136}, {100, 100}},
        CornerCase{"EmptyArea", QRect(), {282, 136}, {100, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShapedForm, SitsInThePrimaryScreensCornerWithoutTakingFocus) {
    uitest::TestApp();
    TShapedForm form(
        nullptr, {.Size = {220, 75}, .Top = Qt::white, .Bottom = Qt::gray, .Border = Qt::black});
    form.PlaceAtCorner();
    form.show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(form.pos(), QPoint(area.x() + area.width() - 225, area.y() + area.height() - 80));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(form.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_NE(QApplication::activeWindow(), &form);
    EXPECT_FALSE(form.mask().isEmpty());
    EXPECT_FALSE(form.mask().contains(QPoint(0, 0)));  // the outline is rounded
}

TEST(ShapedForm, TextsBecomeWidgetTextWithPlainLineBreaks) {
    EXPECT_EQ(ToDisplayText("one\r\ntwo\r\n"), QStringLiteral("one\ntwo\n"));
    EXPECT_EQ(ToDisplayText("Gr\xc3\xbc\xc3\x9f"
                            "e"),
              QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                "e"));
}

TEST(TLinkLabel, ShowsMarkupAsTextAndReportsClicks) {
    uitest::TestApp();
    TLinkLabel label;
    label.setText(QStringLiteral("<b>Open</b>"));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    int clicks = 0;
    QObject::connect(&label, &TLinkLabel::clicked, [&] { ++clicks; });
    label.Click();
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace ShapedForm
