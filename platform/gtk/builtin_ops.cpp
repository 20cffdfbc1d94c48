/*
 * Passes one registration callback to four groups of built-in operations in turn.
 */
#include "builtin_ops.h"

namespace platform::gtk {

void add_builtin_operations(const AddOperation& add) {
  add_app_operations(add);
  add_window_operations(add);
  add_webview_operations(add);
  add_path_operations(add);
}

}  // namespace platform::gtk
