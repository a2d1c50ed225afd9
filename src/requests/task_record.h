#pragma once
// The task record's typed view, as the requests and the run engine name it,
// with the status and mode values beside it. The view itself lives with the
// records (store/task_record.h), so the layers below read tasks through it too.
#include "requests/task_records.h"
#include "store/task_record.h"

namespace velmar::requests {

using store::or_null;
using store::TaskRecord;
using store::task_id_of;
using store::text_of;
namespace task_member = store::task_member;

}  // namespace velmar::requests
