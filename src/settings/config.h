#pragma once

#include "ui_config.h"

#include <QWizard>

// The three-page connection wizard. It shows the stored settings when created
// and stores the fields only when finished; cancelling leaves everything as
// it was.
class Config : public QWizard, public Ui::Config
{
    Q_OBJECT

public:
    Config();
    ~Config() override;

    void done(int result) override;

private:
    void load();
    void save();
};
