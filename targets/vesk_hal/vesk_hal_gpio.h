// Pins of the three domains (high-power, ultra-low-power, always-on): configuration, reads,
// routing of ULP pins to the HP side and edge interrupts with callbacks.
//
// Pins are constant objects (the board's pin map is in vesk_hal_resources.h); everything refers
// to them by pointer. Misuse (null pins or callbacks, an unknown domain or mode, a pull on an
// always-on pin, more than eight edge interrupts in one domain) stops the system.
#pragma once

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    GpioTypeHp = 0,
    GpioTypeUlp = 1,
    GpioTypeUulp = 2,
} GpioType;

typedef struct {
    GpioType type;
    uint8_t pin;  // number within the domain
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedHigh = 1,
} GpioSpeed;

// Pin multiplexer function; the values this board uses carry the names of what they select.
typedef enum {
    GpioAltFnUnused = 0,
    GpioAltFn1 = 1,
    GpioAltFn2 = 2,
    GpioAltFn3 = 3,
    GpioAltFn4 = 4,
    GpioAltFn5 = 5,
    GpioAltFn6 = 6,
    GpioAltFn7 = 7,
    GpioAltFn8 = 8,
    GpioAltFn9 = 9,
    GpioAltFn10 = 10,
    GpioAltFn11 = 11,
    GpioAltFn12 = 12,
    GpioAltFn13 = 13,
    GpioAltFn14 = 14,
    GpioAltFn15 = 15,

    GpioAltFn2USART0_TX = 2,
    GpioAltFn2USART0_RX = 2,
    GpioAltFn2USART0_RTS = 2,
    GpioAltFn2USART0_CTS = 2,
    GpioAltFn2USART0_CLK = 2,
    GpioAltFn3ULP_UART_RX = 3,
    GpioAltFn3ULP_UART_TX = 3,
    GpioAltFn3QEI_PHA = 3,
    GpioAltFn3QEI_PHB = 3,
    GpioAltFn6UART1_RX = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_8 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_9 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_10 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_11 = 6,
    GpioAltFn9UART1_TX = 9,
    GpioAltFn9ULPPERH_ON_SOC_GPIO_2 = 9,
    GpioAltFn9ULPPERH_ON_SOC_GPIO_3 = 9,
    GpioAltFn10PWM_0H = 10,
    GpioAltFn10PWM_2H = 10,
    GpioAltFn10PWM_3H = 10,
} GpioAltFn;

typedef enum {
    GpioConditionRise = 0,
    GpioConditionFall = 1,
    GpioConditionRiseFall = 2,
} GpioCondition;

typedef void (*GpioExtiCallback)(void* context);

// Edge interrupt slots: eight per HP/ULP domain (the first free one is taken), one fixed entry
// per always-on pin. A slot is free while its callback is null.
#define GPIO_HP_ULP_INTERRUPT_SLOTS 8u
#define GPIO_UULP_PIN_COUNT 4u

typedef struct {
    const GpioPin* gpio;
    GpioExtiCallback callback;
    void* context;
} GpioHpUlpInterrupt;

typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioUulpInterrupt;

typedef struct {
    GpioHpUlpInterrupt hp_ulp[2][GPIO_HP_ULP_INTERRUPT_SLOTS];  // [GpioTypeHp or GpioTypeUlp][slot]
    GpioUulpInterrupt uulp[GPIO_UULP_PIN_COUNT];
} GpioInterrupt;

extern GpioInterrupt gpio_interrupt;

// Configures a pin (inside a critical section). Always-on pins accept only GpioPullNo.
void vesk_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
// Function 0 (plain GPIO).
void vesk_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed);
// Function 0, no pull, low speed.
void vesk_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode);

// The pad level.
bool vesk_hal_gpio_read(const GpioPin* pin);

// Routes a ULP pin to the HP side with the given 3-bit mode. The pin must be a ULP pin.
void vesk_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_pin, uint8_t alt_fn);

// Calls `callback(context)` in interrupt context (priority 5) on the pin's edges. Inside a
// critical section; the registration stays for the rest of the run.
void vesk_hal_gpio_add_int_callback(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback, void* context);

// Interrupt handlers of the pin interrupts (installed by the board's vector table).
void IRQ052_Handler(void);
void IRQ053_Handler(void);
void IRQ054_Handler(void);
void IRQ055_Handler(void);
void IRQ056_Handler(void);
void IRQ057_Handler(void);
void IRQ058_Handler(void);
void IRQ059_Handler(void);
void IRQ018_Handler(void);
void IRQ021_Handler(void);
void IRQ050_Handler(void);
void IRQ051_Handler(void);
void IRQ019_Handler(void);
