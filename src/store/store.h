#pragma once
// Everything of the workspace store in one include.
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/fingerprint.h"
#include "store/message_codec.h"
#include "store/preferences.h"
#include "store/search_index.h"
#include "store/snapshot.h"
#include "store/sqlite.h"
#include "store/work_slug.h"
#include "store/workspace_lock.h"
#include "store/workspace_store.h"
