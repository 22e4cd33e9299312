#pragma once

// The "updated_at" an edit writes: now, or a millisecond after the time the row already carries
// when that is later. A row pulled from a register whose clock runs ahead carries a time this
// register has not reached yet; the merge keeps the newer time, so an edit made here after seeing
// that copy must never look older than the copy it replaced. Binds: now. Stored times are local
// "YYYY-MM-DDTHH:MM:SS.fff" text, which strftime reads and writes in the same form.
#define TALLYMED_EDIT_TIME "MAX(?, COALESCE(strftime('%Y-%m-%dT%H:%M:%f', updated_at, '+0.001 seconds'), ''))"
