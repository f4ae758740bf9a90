// Draws the plug-in's SVG pictures as the PNG files that the Lazarus package loads: the LCL draws no SVG.
//
//   quorvex-rasterize SIZE OUTPUT_DIR PICTURE.svg...
//
// Each picture becomes OUTPUT_DIR/PICTURE.png, SIZE x SIZE pixels with its transparency.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: quorvex-rasterize SIZE OUTPUT_DIR PICTURE.svg...\n");
    return 2;
  }
  const int size = std::atoi(argv[1]);
  if (size < 1 || size > 1024) {
    std::fprintf(stderr, "quorvex-rasterize: %s is no size from 1 to 1024\n", argv[1]);
    return 2;
  }
  const QDir output(QString::fromLocal8Bit(argv[2]));
  if (!output.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "quorvex-rasterize: cannot make %s\n", argv[2]);
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    const QString file = QString::fromLocal8Bit(argv[i]);
    QSvgRenderer svg(file);
    if (!svg.isValid()) {
      std::fprintf(stderr, "quorvex-rasterize: %s is no SVG picture\n", argv[i]);
      return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    painter.end();
    const QString target = output.filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".png"));
    if (!image.save(target, "PNG")) {
      std::fprintf(stderr, "quorvex-rasterize: cannot write %s\n", qPrintable(target));
      return 1;
    }
  }
  return 0;
}
