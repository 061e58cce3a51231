/*
 * Runs a converter's work under a watchdog and an offscreen Qt application, and builds the image
 * in the private folder before it goes to the output path. RunConverter is the outer call:
 * WriteImage and Fail run inside its work, and Cleanup follows once Qt and the watchdog are gone.
 */
#include "program.h"

#include <QGuiApplication>

#include "converter.h"

namespace dcxmaker {

namespace {

// Standard error carries the program's own lines only: Qt's warnings (a
// missing runtime folder, a picture library's complaints) are dropped.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) ntxconv::Message(text.toStdString());
}

}  // namespace

int RunConverter(const char* program, int argc, char** argv, const std::function<int()>& work) {
    // A converter runs inside services without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietMessages);
    ntxconv::Init(program);
    int rc;
    {
        // The inner scope destroys the application first and the watchdog last, so Qt's own
        // shutdown still happens while the watchdog exists.
        ntxconv::Watchdog watchdog(ntxconv::ConverterSeconds());
        QGuiApplication app(argc, argv);
        rc = work();
    }
    ntxconv::Cleanup();
    return rc;
}

int Fail(int code, const std::string& name, const std::string& reason) {
    ntxconv::Message(std::string(code == kOutputFailed ? "cannot write " : "cannot render ") + name + ": " + reason);
    return code;
}

int WriteImage(const std::string& output, const std::function<int(PageSink&)>& render) {
    std::string dir, reason;
    if (!ntxconv::MakePrivateFolder(dir, reason)) return Fail(kOutputFailed, output, reason);
    const std::string image = dir + "/out.dcx";
    ntxdcx::DcxWriter writer;
    if (!writer.open(image)) return Fail(kOutputFailed, output, writer.error());
    WriterSink sink(writer);
    int rc = render(sink);
    if (rc != kOk) return rc;
    // A failed render has returned above, so a partial image is neither committed nor placed.
    if (!writer.commit()) return Fail(kOutputFailed, output, writer.error());
    if (!ntxconv::PlaceOutput(image, output, reason)) return Fail(kOutputFailed, output, reason);
    return kOk;
}

}  // namespace dcxmaker
