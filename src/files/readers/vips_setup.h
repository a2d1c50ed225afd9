#pragma once
// libvips is started once for the whole readers module, whichever reader
// needs it first: its start-up is not safe to run twice at once from two
// threads, and the cache setting belongs to the same one-time step.
namespace velmar::readers {

bool vips_started();

}  // namespace velmar::readers
