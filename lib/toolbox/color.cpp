/*
 * Splits the hue circle into six regions; in each, one channel holds v, one the floor p, and the
 * third ramps along q (falling) or t (rising).
 */
#include "toolbox/color.h"

Color color_hsv_to_rgb(ColorHsv hsv) {
    Color color;
    color.a = hsv.a;
    // The general path would tint grey: v = 200 would give 200 beside 200 * 255 >> 8 = 199.
    if(hsv.s == 0) {
        color.r = hsv.v;
        color.g = hsv.v;
        color.b = hsv.v;
        return color;
    }
    uint32_t v = hsv.v;
    uint32_t s = hsv.s;
    uint32_t region = hsv.h / 43u;
    // At most 42 * 6 = 252, so 255 - remainder cannot wrap.
    uint32_t remainder = (hsv.h - region * 43u) * 6u;
    uint8_t p = (uint8_t)((v * (255u - s)) >> 8);
    uint8_t q = (uint8_t)((v * (255u - ((s * remainder) >> 8))) >> 8);
    uint8_t t = (uint8_t)((v * (255u - ((s * (255u - remainder)) >> 8))) >> 8);
    uint8_t value = hsv.v;
    switch(region) {
    case 0:
        color.r = value, color.g = t, color.b = p;
        break;
    case 1:
        color.r = q, color.g = value, color.b = p;
        break;
    case 2:
        color.r = p, color.g = value, color.b = t;
        break;
    case 3:
        color.r = p, color.g = q, color.b = value;
        break;
    case 4:
        color.r = t, color.g = p, color.b = value;
        break;
    default:
        color.r = value, color.g = p, color.b = q;
        break;
    }
    return color;
}
