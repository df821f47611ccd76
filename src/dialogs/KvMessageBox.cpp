/*
 * Builds a fixed-size dialog laid out by hand. The constructor loads the icon and measures the
 * message wrapped at 400 pixels. It sizes the client area from the icon, text, check box and
 * button row, then places the buttons centred along the bottom. paintEvent draws the icon and text
 * itself at the places the layout worked out. Each button ends the dialog with its index plus one
 * and Escape with CloseAnswer plus one, and Execute subtracts one again. KvMessageBox picks the
 * owner, runs one box and writes the check box state back.
 */
#include "dialogs/KvMessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <climits>

namespace {

constexpr int TextFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
constexpr int MeasureWidth = 400; // messages wrap at this width
constexpr int ButtonWidth = 100;
constexpr int ButtonHeight = 24;
constexpr int ButtonPitch = 108;
constexpr int SystemIconSize = 32;

} // namespace

// Size starts at 32 x 32 and is kept for the system's icons; a resource icon reports its first
// available size, or keeps 32 x 32 when it reports none.
QIcon TKvMessageIcon::Load(QSize& Size) const {
    Size = QSize(SystemIconSize, SystemIconSize);
    if (!FResourceName.isEmpty()) {
        QStringList candidates;
        // A name starting with ':' is used as given; a bare name is tried as an SVG and then as a
        // PNG under :/icons, and the first file that exists is taken.
        if (FResourceName.startsWith(QLatin1Char(':')))
            candidates << FResourceName;
        else
            candidates << QStringLiteral(":/icons/%1.svg").arg(FResourceName)
                       << QStringLiteral(":/icons/%1.png").arg(FResourceName);
        for (const QString& name : candidates) {
            if (!QFile::exists(name))
                continue;
            QIcon icon(name);
            const QList<QSize> sizes = icon.availableSizes();
            if (!sizes.isEmpty())
                Size = sizes.first();
            return icon;
        }
        // A resource name never falls back to a system icon: a missing file gives no icon and an
        // empty size.
        Size = QSize();
        return {};
    }
    QStyle* style = QApplication::style();
    switch (FSystemIcon) {
    case KvIconApplication: {
        const QIcon icon = QApplication::windowIcon();
        // Without a window icon set for the application, the style's desktop icon stands in.
        return icon.isNull() ? style->standardIcon(QStyle::SP_DesktopIcon) : icon;
    }
    case KvIconError:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case KvIconQuestion:
        return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case KvIconWarning:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case KvIconInformation:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    // Any other number, including the default 0, gives no icon.
    default:
        Size = QSize();
        return {};
    }
}

TKvMessageBox::TKvMessageBox(QWidget* Owner, const QString& Caption, const QString& Message,
                             const QStringList& Buttons, int LastButton,
                             const QString& CheckBoxCaption, bool Checked,
                             const TKvMessageIcon& Icon)
    : TKvFormT<QDialog>(Owner), FMessage(Message),
      FLastButton(std::min(LastButton, static_cast<int>(Buttons.size()) - 1)) {
    setWindowTitle(Caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QFont f = font();
    f.setFamily(QStringLiteral("Tahoma"));
    setFont(f);

    FIcon = Icon.Load(FIconSize);
    // An empty size makes the layout below reserve no room for a null icon.
    if (FIcon.isNull())
        FIconSize = QSize();
    const QRect measured =
        fontMetrics().boundingRect(QRect(0, 0, MeasureWidth, INT_MAX / 2), TextFlags, FMessage);
    FTextWidth = measured.width();
    FTextHeight = FMessage.isEmpty() ? 0 : measured.height();

    // Buttons sit 108 pixels apart: three buttons (FLastButton 2) need 2 * 108 + 100 = 316 pixels.
    const int buttonsWidth = FLastButton >= 0 ? FLastButton * ButtonPitch + ButtonWidth : 0;
    int checkWidth = 0;
    int checkHeight = 0;
    if (!CheckBoxCaption.isEmpty()) {
        FCheckBox = new QCheckBox(CheckBoxCaption, this);
        FCheckBox->setObjectName(QStringLiteral("CheckBox"));
        FCheckBox->setChecked(Checked);
        checkHeight = FCheckBox->sizeHint().height();
        // As wide as the text, but never so narrow that its caption is cut.
        checkWidth = std::max(FTextWidth, FCheckBox->sizeHint().width());
    }
    const int contentWidth = std::max({buttonsWidth, FTextWidth, checkWidth});
    const int iconWidth = FIconSize.width();
    const int iconHeight = FIconSize.height();
    int clientWidth, clientHeight;
    if (!FIcon.isNull()) {
        const int body = std::max(iconHeight, FTextHeight);
        // With a 32-pixel icon and 316 pixels of buttons, the width is 32 + 316 + 48 = 396; the
        // height adds 66 to the taller of icon and text, plus the check box.
        clientWidth = iconWidth + contentWidth + 48;
        clientHeight = body + 66 + checkHeight;
        if (FCheckBox)
            FCheckBox->setGeometry(iconWidth + 32, body + 24, checkWidth, checkHeight);
    } else {
        clientWidth = contentWidth + 32;
        clientHeight = FTextHeight + 66 + checkHeight;
        if (FCheckBox)
            FCheckBox->setGeometry(16, FTextHeight + 20, checkWidth, checkHeight);
    }
    setFixedSize(clientWidth, clientHeight);

    // The buttons' top is 34 pixels above the bottom: a 98-pixel box puts them at 64.
    const int top = clientHeight - 34;
    // Centred: a 396-pixel box with 316 pixels of buttons starts them at 40.
    const int left = (clientWidth - buttonsWidth) / 2;
    for (int i = 0; i <= FLastButton; ++i) {
        auto* button = new QPushButton(Buttons.at(i), this);
        button->setObjectName(QStringLiteral("Button%1").arg(i));
        button->setGeometry(left + i * ButtonPitch, top, ButtonWidth, ButtonHeight);
        // The first button is the default and takes focus, so Enter answers 0.
        button->setDefault(i == 0);
        // Shifted by one, so the answer is the button index once Execute takes one away.
        connect(button, &QPushButton::clicked, this, [this, i] { done(i + 1); });
        FButtons.push_back(button);
    }
    if (!FButtons.empty())
        FButtons.front()->setFocus();
}

QRect TKvMessageBox::TextRect() const {
    const bool icon = !FIcon.isNull();
    const int left = icon ? FIconSize.width() + 32 : 16;
    int top = 16;
    // When the icon is taller than the text, the text is centred on it: a 32-pixel icon and 16
    // pixels of text start the text at 24.
    if (icon && FIconSize.height() > FTextHeight)
        top += (FIconSize.height() - FTextHeight) / 2;
    return QRect(left, top, FTextWidth, FTextHeight);
}

int TKvMessageBox::Execute() {
    return exec() - 1;
}

bool TKvMessageBox::CheckBoxChecked() const {
    return FCheckBox && FCheckBox->isChecked();
}

void TKvMessageBox::reject() {
    // Escape and the frame's close button answer CloseAnswer: 2 for three buttons, and 1 when
    // there are fewer than two.
    done(CloseAnswer() + 1);
}

void TKvMessageBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!FIcon.isNull())
        painter.drawPixmap(16, 16, FIcon.pixmap(FIconSize));
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(TextRect(), TextFlags, FMessage);
}

int KvMessageBox(const QString& Caption, const QString& Message, const QStringList& Buttons,
                 int LastButton, const QString& CheckBoxCaption, bool* CheckBoxState,
                 const TKvMessageIcon& Icon) {
    // Owned by the main form when there is one, else by whichever window is active.
    QWidget* owner = Application && Application->MainForm() ? Application->MainForm()
                                                            : QApplication::activeWindow();
    // A check box needs both a caption and somewhere to put its state; otherwise none is shown and
    // CheckBoxState is not touched.
    const bool withCheckBox = !CheckBoxCaption.isEmpty() && CheckBoxState;
    TKvMessageBox box(owner, Caption, Message, Buttons, LastButton,
                      withCheckBox ? CheckBoxCaption : QString(), withCheckBox && *CheckBoxState,
                      Icon);
    const int answer = box.Execute();
    if (withCheckBox)
        *CheckBoxState = box.CheckBoxChecked();
    return answer;
}
