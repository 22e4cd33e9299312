#pragma once

namespace tallymed {

// The colour family of a status badge, key-figure card or toast. The colours carry meaning:
// neutral for plain facts, success for healthy or done, warning for needs-attention-soon,
// danger for out of stock, expired or failed, info for informational figures.
enum class StatusTone { neutral, success, warning, danger, info };

} // namespace tallymed
