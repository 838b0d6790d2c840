#pragma once
// The full export record: the long technical account of one export that support opens from the
// sealed diagnostics. It is built in memory; sealing it is the run's.
#include <string>

#include "export/reports/export_record_inputs.hpp"

namespace tobrel::export_ {

std::string write_full_export_record(const ExportRecordInputs& inputs);

}  // namespace tobrel::export_
