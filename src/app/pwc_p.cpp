#include "app/pwc_p.h"

TForm1::TForm1(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Vove-Rezirez"));
}
