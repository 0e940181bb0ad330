// The serial ports page: one tab per port the serial port manager finds,
// with the port's line settings (category "serial", section = port name).
// The manager applies them the next time it opens the port.
#pragma once

#include <string>
#include <vector>

#include "gui/ConfigForms.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QTabBar;

namespace tessaron {

struct TSerialPortPageConfig {
  int32_t BaudRate = 9600;
  uint8_t ByteSize = 8;
  char Parity = 'N';
  double StopBits = 1;
  int32_t RxBuffer = 4096;
  int32_t TxBuffer = 4096;
};

class TSerialPortsConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSerialPortsConfigPageForm, .ID = "SerialPortsConfigPage", .Description = "Serial Ports");
  TSerialPortsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  // Writes every port; a speed or buffer size that cannot be used as shown
  // (not a number, a speed outside 1..4000000, a buffer outside 0..65535)
  // raises EMessage naming the port, and nothing is written.
  void SavePermanently() override;

  const std::vector<std::string>& GetPorts() const noexcept { return fPorts; }
  const std::vector<TSerialPortPageConfig>& GetPortConfig() const noexcept { return fConfig; }

  QTabBar* tcComPorts = nullptr;
  QGroupBox* gbSettings = nullptr;
  QComboBox* cbBaudRate = nullptr;
  QComboBox* cbByteSize = nullptr;
  QComboBox* cbParity = nullptr;
  QComboBox* cbStopBits = nullptr;
  QLineEdit* edRxBuffer = nullptr;
  QLineEdit* edTxBuffer = nullptr;

 protected:
  void FormCreate() override;

 private:
  void ShowTab();
  TSerialPortPageConfig* Current();

  std::vector<std::string> fPorts;
  std::vector<TSerialPortPageConfig> fConfig;
  bool fShowing = false;
};

}  // namespace tessaron
