// faxrender /pt <template> <field file | NULL> <title> <output>: fills the
// fields of an RTF template (a cover page) and renders it into a DCX fax
// image at the output path.
//
// Exit codes as dcxmaker's: 0 done, 1 usage, 2 an unreadable input, 3 a
// rendering failure, 4 an output failure, 124 the time limit. On failure
// the output is left as it was.
#include <QGuiApplication>
#include <QTextDocument>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "converter.h"
#include "fields.h"
#include "render.h"
#include "rtf.h"

using namespace dcxmaker;

namespace {

constexpr size_t kMaxTemplateBytes = 16u << 20;

void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) ntxconv::Message(text.toStdString());
}

int Fail(int code, const std::string& name, const std::string& reason) {
    ntxconv::Message(std::string(code == kOutputFailed ? "cannot write " : "cannot render ") + name + ": " + reason);
    return code;
}

int Run(const std::string& templatePath, const std::string& fieldPath, const std::string& output) {
    std::string source, reason;
    if (!ntxconv::ReadRegularFile(templatePath, kMaxTemplateBytes, source, reason))
        return Fail(kBadInput, templatePath, reason);
    faxrender::Fields fields;
    if (strcasecmp(fieldPath.c_str(), "NULL") != 0) {
        std::string bytes;
        if (!ntxconv::ReadRegularFile(fieldPath, faxrender::kMaxFieldFileBytes, bytes, reason) ||
            !faxrender::ParseFieldFile(bytes, fields, reason))
            return Fail(kBadInput, fieldPath, reason);
    }
    ntxrtf::Document model;
    if (!ntxrtf::Read(faxrender::FillTemplate(source, fields), model, &reason))
        return Fail(kBadInput, templatePath, reason);

    QImage page = BlankPageImage();
    QTextDocument doc;
    BuildRtfDocument(model, page, doc);

    std::string dir;
    if (!ntxconv::MakePrivateFolder(dir, reason)) return Fail(kOutputFailed, output, reason);
    const std::string image = dir + "/out.dcx";
    ntxdcx::DcxWriter writer;
    if (!writer.open(image)) return Fail(kOutputFailed, output, writer.error());
    WriterSink sink(writer);
    int rc = RenderTextDocument(doc, page, sink, reason);
    if (rc != kOk) return Fail(rc, templatePath, reason);
    if (!writer.commit()) return Fail(kOutputFailed, output, writer.error());
    if (!ntxconv::PlaceOutput(image, output, reason)) return Fail(kOutputFailed, output, reason);
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || strcasecmp(argv[1], "/pt") != 0) {
        std::fprintf(stderr, "usage: faxrender /pt <template> <field file | NULL> <title> <output>\n");
        return kUsage;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietMessages);
    ntxconv::Init("faxrender");
    int rc;
    {
        ntxconv::Watchdog watchdog(ntxconv::ConverterSeconds());
        QGuiApplication app(argc, argv);
        rc = Run(argv[2], argv[3], argv[5]);
    }
    ntxconv::Cleanup();
    return rc;
}
