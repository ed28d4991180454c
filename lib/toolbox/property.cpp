#include "toolbox/property.h"

#include <stdarg.h>

#include "vesk/core/vesk_check.h"

void property_value_out(PropertyValueContext* ctx, const char* fmt, size_t nparts, ...) {
    vesk_check(ctx != NULL && ctx->key != NULL && ctx->value != NULL && ctx->out != NULL);
    va_list args;
    va_start(args, nparts);
    vesk_string_reset(ctx->key);
    for(size_t i = 0; i < nparts; i++) {
        if(i > 0 && ctx->sep != '\0') {
            vesk_string_push_back(ctx->key, ctx->sep);
        }
        vesk_string_cat_str(ctx->key, va_arg(args, const char*));
    }
    if(fmt != NULL) {
        // The format is the caller's; it cannot be checked here, as the key parts come before
        // the values it formats.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        vesk_string_vprintf(ctx->value, fmt, args);
#pragma GCC diagnostic pop
    } else {
        vesk_string_set_str(ctx->value, va_arg(args, const char*));
    }
    va_end(args);
    ctx->out(vesk_string_get_cstr(ctx->key), vesk_string_get_cstr(ctx->value), ctx->last, ctx->context);
}
