// draw_pictures DIR: draws the sample product's pictures (title-bar glyphs, the
// product's word mark and icon, the status pictures, the footer's brand line) as
// PNG files into DIR. The files are kept beside this program; run it again after
// changing a picture (the build makes it as the target "hoardline_sample_pictures").
// Help or a picture it cannot write is said, with why, and ends it with 1; a
// picture that was there then stays as it was.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/MakeFolder.h"
#include "platform/StandardOutput.h"
#include "platform/Utf.h"
#include "platform/WholeFile.h"

namespace {

QDir g_out;
bool g_stopped = false;  // a picture could not be written: the rest would fail alike

// Draws one picture and writes it whole in place of the old one, which stays
// as it was when the new one cannot be written. The first picture that cannot
// be written ends the run with one line naming the folder: whatever refused it
// refuses every other picture too.
void Draw(const char* name, QSize size, const std::function<void(QPainter&)>& paint) {
  if (g_stopped) return;
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paint(p);
  }
  // Encoded in memory first: the file is written only with all of its bytes.
  QByteArray png;
  QBuffer buffer(&png);
  std::string why;
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
    why = "cannot encode a PNG";
  } else if (!plat::WriteWholeFile(QFile::encodeName(g_out.filePath(QString::fromLatin1(name))).toStdString(),
                                   std::string_view(png.constData(), static_cast<size_t>(png.size())))) {
    why = std::strerror(errno);
  } else {
    return;
  }
  std::fprintf(
      stderr, "hoardline_sample_pictures: cannot write the pictures into %s: %s\n",
      plat::Printable(QDir::toNativeSeparators(g_out.absolutePath()).toLocal8Bit().toStdString())
          .c_str(),
      plat::Printable(why).c_str());
  g_stopped = true;
}

QPen Stroke(const QColor& color, qreal width) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// The window-button glyphs, centred in the button's own size.
void Glyph(QPainter& p, QSize size, char kind, const QColor& color) {
  const QPointF c(size.width() / 2.0, size.height() / 2.0);
  p.setPen(Stroke(color, 1.6));
  p.setBrush(Qt::NoBrush);
  switch (kind) {
    case '_': p.drawLine(QPointF(c.x() - 4.5, c.y() + 3.5), QPointF(c.x() + 4.5, c.y() + 3.5)); break;
    case 'o': p.drawRect(QRectF(c.x() - 4.5, c.y() - 4, 9, 8)); break;
    case 'x':
      p.drawLine(QPointF(c.x() - 4, c.y() - 4), QPointF(c.x() + 4, c.y() + 4));
      p.drawLine(QPointF(c.x() + 4, c.y() - 4), QPointF(c.x() - 4, c.y() + 4));
      break;
  }
}

// The product's mark: a round vault door with a check.
void Mark(QPainter& p, QRectF r, const QColor& ring, const QColor& fill, const QColor& check) {
  p.setPen(Stroke(ring, r.width() / 10));
  p.setBrush(fill);
  p.drawEllipse(r.adjusted(r.width() / 16, r.width() / 16, -r.width() / 16, -r.width() / 16));
  QPainterPath tick;
  tick.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
  tick.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
  tick.lineTo(r.left() + r.width() * 0.73, r.top() + r.height() * 0.35);
  p.setPen(Stroke(check, r.width() / 9));
  p.setBrush(Qt::NoBrush);
  p.drawPath(tick);
}

// A status disc of the given colour with a symbol drawn by `symbol`.
void StatusDisc(QPainter& p, QSize size, const QColor& color, const std::function<void(QPainter&, QRectF)>& symbol) {
  const QRectF r(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
  QRadialGradient shade(r.center() - QPointF(r.width() / 6, r.height() / 6), r.width() * 0.7);
  shade.setColorAt(0, color.lighter(140));
  shade.setColorAt(1, color);
  p.setPen(Stroke(color.darker(130), qMax(1.0, size.width() / 40.0)));
  p.setBrush(shade);
  p.drawEllipse(r.adjusted(1, 1, -1, -1));
  symbol(p, r);
}

void Check(QPainter& p, QRectF r) {
  QPainterPath tick;
  tick.moveTo(r.left() + r.width() * 0.27, r.top() + r.height() * 0.52);
  tick.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.69);
  tick.lineTo(r.left() + r.width() * 0.74, r.top() + r.height() * 0.34);
  p.setPen(Stroke(Qt::white, r.width() / 9));
  p.setBrush(Qt::NoBrush);
  p.drawPath(tick);
}

void Letter(QPainter& p, QRectF r, const QString& letter) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  font.setPixelSize(int(r.height() * 0.62));
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(r, Qt::AlignCenter, letter);
}

// The toolkit speaks of the runtime folder it looks for: where it put one the
// login did not give, or, a level higher, that it could not make one (the given
// folder another user's, the temporary folder not writable). The program never
// uses one, so those lines alone are left out, at whatever level.
QtMessageHandler g_toolkitHandler = nullptr;

void WithoutRuntimeFolderNote(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("QStandardPaths: "))) return;
  if (g_toolkitHandler) {
    g_toolkitHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

constexpr char kUsage[] =
    "usage: hoardline_sample_pictures [--help] [--] DIR\n"
    "Draws the sample product's pictures as PNG files into DIR (made when missing).\n";

int Run(int argc, char** argv) {
  // The arguments first: help and a wrong option need no Qt and leave nothing behind.
  const char* dir = nullptr;
  int positional = 0;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && (arg == "--help" || arg == "-h")) {
      plat::output::Write(kUsage);
      return 0;
    }
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(
          stderr,
          "hoardline_sample_pictures: unknown option '%s' (see hoardline_sample_pictures --help)\n",
          plat::Printable(argv[i]).c_str());
      return 2;
    } else {
      dir = argv[i];
      ++positional;
    }
  }
  if (positional != 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  g_toolkitHandler = qInstallMessageHandler(WithoutRuntimeFolderNote);
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  std::string why;
  if (!plat::MakeFolderPath(dir, &why)) {
    std::fprintf(stderr, "hoardline_sample_pictures: cannot make the folder %s: %s\n",
                 plat::Printable(dir).c_str(), plat::Printable(why).c_str());
    return 1;
  }
  g_out = QDir(QString::fromLocal8Bit(dir));

  // Window buttons: a white glyph for the light bar, a dark one where the sheet
  // lightens the button; the sheet gives the states their backgrounds.
  for (const auto& [kind, name, width] : {std::tuple{'_', "minimize", 25}, std::tuple{'o', "maximize", 25},
                                          std::tuple{'x', "close", 43}}) {
    const QSize size(width, 17);
    Draw((std::string("titlebar-") + name + ".png").c_str(), size,
         [&](QPainter& p) { Glyph(p, size, kind, Qt::white); });
    Draw((std::string("titlebar-") + name + "-dark.png").c_str(), size,
         [&](QPainter& p) { Glyph(p, size, kind, QColor(40, 52, 90)); });
  }
  // A button that does nothing (the main window's maximise) shows a faint glyph.
  Draw("titlebar-maximize-disabled.png", QSize(25, 17),
       [](QPainter& p) { Glyph(p, QSize(25, 17), 'o', QColor(255, 255, 255, 80)); });
  // The round buttons of the Mac arrangement show their glyph while hovered.
  for (const auto& [name, color] : {std::pair{"mac-close.png", QColor(120, 20, 20)},
                                    std::pair{"mac-minimize.png", QColor(120, 90, 10)},
                                    std::pair{"mac-maximize.png", QColor(20, 100, 30)}}) {
    const QSize size(14, 14);
    const char kind = name[4] == 'c' ? 'x' : name[5] == 'i' ? '_' : 'o';
    Draw(name, size, [&](QPainter& p) {
      p.scale(0.7, 0.7);
      p.translate(3, 3);
      Glyph(p, size, kind, color);
    });
  }

  // The product's icon (title bar, tray) and its word mark for the banner.
  for (int side : {16, 32}) {
    Draw(side == 16 ? "hoardline-16.png" : "hoardline-32.png", QSize(side, side), [side](QPainter& p) {
      Mark(p, QRectF(0, 0, side, side), QColor(40, 60, 140), QColor(120, 150, 235), Qt::white);
    });
  }
  Draw("wordmark.png", QSize(190, 44), [](QPainter& p) {
    Mark(p, QRectF(2, 4, 36, 36), Qt::white, QColor(255, 255, 255, 40), Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(26);
    p.setFont(font);
    p.setPen(QColor(0, 0, 0, 60));
    p.drawText(QRectF(47, 1, 143, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Hoardline"));
    p.setPen(Qt::white);
    p.drawText(QRectF(46, 0, 143, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Hoardline"));
  });
  Draw("enabled_by_norvane.png", QSize(150, 20), [](QPainter& p) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(QColor(70, 70, 70));
    p.drawText(QRectF(0, 0, 150, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("enabled by"));
    // The maker's name is part of the picture, not a link: the same ink as the words before it.
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(64, 0, 86, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Norvane"));
  });

  // Status pictures: the big round one beside the main window, the small ones
  // of the status lines and the message box.
  const QColor ok(60, 160, 70), warning(230, 160, 30), error(200, 50, 45), info(60, 110, 200), unknown(150, 150, 150);
  Draw("status-ok-128.png", QSize(128, 128), [&](QPainter& p) { StatusDisc(p, QSize(128, 128), ok, Check); });
  Draw("status-unknown-128.png", QSize(128, 128), [&](QPainter& p) {
    StatusDisc(p, QSize(128, 128), unknown, [](QPainter& q, QRectF r) { Letter(q, r, QStringLiteral("?")); });
  });
  Draw("status-warning-128.png", QSize(128, 128), [&](QPainter& p) {
    StatusDisc(p, QSize(128, 128), warning, [](QPainter& q, QRectF r) { Letter(q, r, QStringLiteral("!")); });
  });
  Draw("status-warning-32.png", QSize(32, 32), [&](QPainter& p) {
    StatusDisc(p, QSize(32, 32), warning, [](QPainter& q, QRectF r) { Letter(q, r, QStringLiteral("!")); });
  });
  Draw("status-ok-16.png", QSize(16, 16), [&](QPainter& p) { StatusDisc(p, QSize(16, 16), ok, Check); });
  Draw("status-error-16.png", QSize(16, 16), [&](QPainter& p) {
    StatusDisc(p, QSize(16, 16), error, [](QPainter& q, QRectF r) { Letter(q, r, QStringLiteral("!")); });
  });
  Draw("status-info-16.png", QSize(16, 16), [&](QPainter& p) {
    StatusDisc(p, QSize(16, 16), info, [](QPainter& q, QRectF r) { Letter(q, r, QStringLiteral("i")); });
  });
  Draw("alltasks-ok-48.png", QSize(48, 48), [&](QPainter& p) { StatusDisc(p, QSize(48, 48), ok, Check); });
  Draw("help-32.png", QSize(32, 32), [&](QPainter& p) {
    StatusDisc(p, QSize(32, 32), info, [](QPainter& q, QRectF r) { Letter(q, r, QStringLiteral("?")); });
  });
  Draw("backup_point.png", QSize(16, 16), [](QPainter& p) {
    p.setPen(Stroke(QColor(40, 60, 140), 1.2));
    p.setBrush(QColor(200, 212, 245));
    p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
    p.setPen(Stroke(QColor(40, 60, 140), 1.2));
    p.drawLine(QPointF(4, 6), QPointF(12, 6));
    p.drawLine(QPointF(4, 9), QPointF(10, 9));
  });
  return g_stopped ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return plat::output::Finish("hoardline_sample_pictures", Run(argc, argv), 1); }
