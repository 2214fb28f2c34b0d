/*
 * Connects the form's menu actions and its Ping page to three handler objects, data, log and ping.
 * The form must already have its pages, actions, shell and cycle, since the constructor uses them
 * all.
 */
#include "ui/TForm1Commands.h"

#include <QAction>
#include <QLayout>

#include "ui/LogMemo.h"
#include "ui/PingPage.h"
#include "ui/StatusBar.h"
#include "ui/TForm1.h"

namespace quorlan {
namespace {

// The tab sheet owns the page as its parent; without a layout the page would still be its child,
// but unsized.
PingPage* addPingPage(QWidget* TabSheet4) {
    auto* page = new PingPage(TabSheet4);
    page->setObjectName(QStringLiteral("PingPage"));
    if (QLayout* layout = TabSheet4->layout()) layout->addWidget(page);
    return page;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here:
// pingPage must be declared before ping, which dereferences it.
TForm1Commands::TForm1Commands(TForm1& form, EchoService& echo)
    : pingPage(addPingPage(form.TabSheet4)),
      openDialog_(QtFileDialog::Kind::Open, &form),
      saveDialog_(QtFileDialog::Kind::Save, &form),
      questions_(&form),
      data({form.state(), form.grid(), *form.statbar, *form.memo, form.cycle(), openDialog_, OpenDlg,
            editor_, form.shell()}),
      log({*form.memo, saveDialog_, SaveDlg, openDialog_, OpenDlg, editor_, questions_, form.shell()}),
      ping({form.state(), *form.timers().Timer4, *pingPage, echo}) {
    // The form is the context object, so these connections end with it. The lambdas capture this,
    // so no action may fire once this object is gone.
    QObject::connect(form.New1, &QAction::triggered, &form, [this] { data.New1Click(); });
    QObject::connect(form.Edit5, &QAction::triggered, &form, [this] { data.Edit5Click(); });
    QObject::connect(form.Open2, &QAction::triggered, &form, [this] { data.Open2Click(); });
    QObject::connect(form.Save1, &QAction::triggered, &form, [this] { log.Save1Click(); });
    QObject::connect(form.Open1, &QAction::triggered, &form, [this] { log.Open1Click(); });
    QObject::connect(form.clear1, &QAction::triggered, &form, [this] { log.clear1Click(); });
    QObject::connect(form.Delete1, &QAction::triggered, &form, [this] { log.clear1Click(); });
    pingPage->setOnClick([this] { ping.pbuttonClick(); });
    pingPage->setOnKeyPress([this](char& key) { ping.peditKeyPress(key); });
}

}  // namespace quorlan
