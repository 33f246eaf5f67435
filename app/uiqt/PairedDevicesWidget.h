#pragma once

#include "app/ui/Observable.h"
#include "app/ui/PairedDevicesView.h"

#include <QWidget>

#include <functional>
#include <memory>

class QMessageBox;
class QVBoxLayout;

namespace druvel::uiqt {

// Draws a paired-devices view: the notice above the list while one is shown, one row per device (or
// the placeholder), the footer, and the removal confirmation while one is pending. Redraws on every
// new snapshot of the model and when the notice comes or goes. Names and every other text from a
// device are shown as plain text.
//
// Object names: "pairedDevices.notice" with "pairedDevices.notice.text" and
// "pairedDevices.notice.dismiss"; "pairedDevices.row.<index>" with "name", "badge", "dates", "fingerprint", "symbol"
// and "remove" inside; "pairedDevices.placeholder" with "pairedDevices.placeholder.pair";
// "pairedDevices.footer.note" and "pairedDevices.footer.pair"; the dialog "pairedDevices.confirm"
// with "pairedDevices.confirm.remove" and "pairedDevices.confirm.cancel".
class PairedDevicesWidget final : public QWidget {
public:
    explicit PairedDevicesWidget(std::shared_ptr<ui::PairedDevicesView> view,
                                 std::function<platform::Date()> now = &platform::Date::now,
                                 QWidget* parent = nullptr);
    ~PairedDevicesWidget() override;

    void render();
    // The open confirmation, if any.
    QMessageBox* dialog() const { return dialog_; }

private:
    void showDialog();
    void showNotice(const std::optional<ui::NoticeBanner>& notice);

    std::shared_ptr<ui::PairedDevicesView> view_;
    std::function<platform::Date()> now_;
    ui::ObservationToken observation_;
    ui::ObservationToken noticeObservation_;
    QVBoxLayout* outerLayout_ = nullptr;
    QWidget* notice_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QWidget* listContent_ = nullptr;
    QMessageBox* dialog_ = nullptr;
};

} // namespace druvel::uiqt
