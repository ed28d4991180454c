// Colours of the status light: RGB with alpha, and HSV for animations.
#pragma once

#include <stdint.h>

typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

// Hue 0 to 255 is one full circle.
typedef struct {
    uint8_t h;
    uint8_t s;
    uint8_t v;
    uint8_t a;
} ColorHsv;

// Integer conversion in six hue regions of 43 steps; alpha is copied.
Color color_hsv_to_rgb(ColorHsv hsv);
