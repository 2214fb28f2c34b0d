#include "ui/TForm1Commands.h"

#include <QAction>
#include <QLayout>

#include "ui/LogMemo.h"
#include "ui/PingPage.h"
#include "ui/StatusBar.h"
#include "ui/TForm1.h"

namespace quorlan {
namespace {

PingPage* addPingPage(QWidget* TabSheet4) {
    auto* page = new PingPage(TabSheet4);
    page->setObjectName(QStringLiteral("PingPage"));
    if (QLayout* layout = TabSheet4->layout()) layout->addWidget(page);
    return page;
}

template <typename Handler>
void enableAndConnect(QAction* action, QObject* context, Handler handler) {
    QObject::connect(action, &QAction::triggered, context, handler);
    action->setEnabled(true);
}

}  // namespace

TForm1Commands::TForm1Commands(TForm1& form, EchoService& echo)
    : pingPage(addPingPage(form.TabSheet4)),
      openDialog_(QtFileDialog::Kind::Open, &form),
      saveDialog_(QtFileDialog::Kind::Save, &form),
      questions_(&form),
      data({form.state(), form.grid(), *form.statbar, *form.memo, form.cycle(), openDialog_, OpenDlg,
            editor_, form.shell()}),
      log({*form.memo, saveDialog_, SaveDlg, openDialog_, OpenDlg, editor_, questions_, form.shell()}),
      ping({form.state(), *form.timers().Timer4, *pingPage, echo}) {
    enableAndConnect(form.New1, &form, [this] { data.New1Click(); });
    enableAndConnect(form.Edit5, &form, [this] { data.Edit5Click(); });
    enableAndConnect(form.Open2, &form, [this] { data.Open2Click(); });
    enableAndConnect(form.Save1, &form, [this] { log.Save1Click(); });
    enableAndConnect(form.Open1, &form, [this] { log.Open1Click(); });
    enableAndConnect(form.clear1, &form, [this] { log.clear1Click(); });
    enableAndConnect(form.Delete1, &form, [this] { log.clear1Click(); });
    pingPage->setOnClick([this] { ping.pbuttonClick(); });
    pingPage->setOnKeyPress([this](char& key) { ping.peditKeyPress(key); });
}

}  // namespace quorlan
