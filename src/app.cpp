#include "app.h"

#include <QCoreApplication>

ZorviaApp::ZorviaApp(QWidget *parent) : QWidget(parent) {}

void ZorviaApp::configureApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("pelloro_zorvia"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));
}
