#include "targets/vesk_hal/vesk_hal_qspi.h"

#include "sim/chip/chip_clock.h"
#include "targets/vesk_hal/vesk_hal_bus.h"

#define VESK_HAL_QSPI_DIVIDER_MAX 63u

// Inputs of the QSPI clock multiplexer.
#define VESK_HAL_QSPI_INPUT_ULPREF 0u
#define VESK_HAL_QSPI_INPUT_INTF_PLL 1u
#define VESK_HAL_QSPI_INPUT_MODEM_PLL 2u
#define VESK_HAL_QSPI_INPUT_SOC_PLL 3u

static void vesk_hal_qspi_select(uint32_t input) {
    uint32_t config = chip_clock_read(ChipClockRegQspiClkConfig);
    chip_clock_write(ChipClockRegQspiClkConfig, (config & ~CHIP_CLOCK_QSPI_INPUT_MASK) | input);
}

uint32_t vesk_hal_qspi_flash_check_present(M4CLK_Type* clock, CLK_PRESENT_T which) {
    (void)clock;
    uint32_t status = chip_clock_read(ChipClockRegStatus);
    uint32_t bit;
    switch(which) {
    case SOC_PLL_CLK_PRESENT: bit = 1u << 5; break;
    case INTF_PLL_CLK_PRESENT: bit = 1u << 3; break;
    case I2S_PLL_CLK_PRESENT: bit = 1u << 4; break;
    case MODEM_PLL_CLK_PRESENT: bit = 1u << 6; break;
    default: return RSI_OK;
    }
    return (status & bit) ? RSI_OK : ERROR_CLOCK_NOT_ENABLED;
}

rsi_error_t vesk_hal_qspi_flash_clk_config(M4CLK_Type* clock, QSPI_CLK_SRC_SEL_T source, bool swallow, bool odd_divider,
                                           uint32_t divider) {
    if(!clock || divider > VESK_HAL_QSPI_DIVIDER_MAX) return INVALID_PARAMETERS;
    chip_clock_write(ChipClockRegM4ClkEnableClear2, vesk_hal_bus[VeskHalBusQSPI_CLK]);
    chip_clock_write(ChipClockRegM4ClkEnableClear3,
                     vesk_hal_bus[VeskHalBusQSPI_CLK_ONEHOT] | vesk_hal_bus[VeskHalBusQSPI_M4_SOC_SYNC]);
    rsi_error_t result = RSI_OK;
    switch(source) {
    case QSPI_ULPREFCLK: vesk_hal_qspi_select(VESK_HAL_QSPI_INPUT_ULPREF); break;
    case QSPI_MODELPLLCLK2:
        if(vesk_hal_qspi_flash_check_present(clock, MODEM_PLL_CLK_PRESENT) != RSI_OK)
            result = ERROR_CLOCK_NOT_ENABLED;
        else
            vesk_hal_qspi_select(VESK_HAL_QSPI_INPUT_MODEM_PLL);
        break;
    case QSPI_INTFPLLCLK:
        if(vesk_hal_qspi_flash_check_present(clock, INTF_PLL_CLK_PRESENT) != RSI_OK)
            result = ERROR_CLOCK_NOT_ENABLED;
        else
            vesk_hal_qspi_select(VESK_HAL_QSPI_INPUT_INTF_PLL);
        break;
    case QSPI_SOCPLLCLK:
        if(vesk_hal_qspi_flash_check_present(clock, SOC_PLL_CLK_PRESENT) != RSI_OK)
            result = ERROR_CLOCK_NOT_ENABLED;
        else
            vesk_hal_qspi_select(VESK_HAL_QSPI_INPUT_SOC_PLL);
        break;
    case M4_SOCCLKNOSWLSYNCCLKTREEGATED:
        chip_clock_write(ChipClockRegM4ClkEnableSet3, vesk_hal_bus[VeskHalBusQSPI_M4_SOC_SYNC]);
        break;
    default: result = INVALID_PARAMETERS; break;
    }
    if(result == RSI_OK) {
        while(!(chip_clock_read(ChipClockRegStatus) & CHIP_CLOCK_STATUS_QSPI_SWITCHED)) {
        }
        uint32_t config = chip_clock_read(ChipClockRegQspiClkConfig) & CHIP_CLOCK_QSPI_INPUT_MASK;
        config |= divider << CHIP_CLOCK_QSPI_DIVIDER_SHIFT;
        if(swallow) config |= CHIP_CLOCK_QSPI_SWALLOW;
        if(odd_divider) config |= CHIP_CLOCK_QSPI_ODD_DIVIDER;
        chip_clock_write(ChipClockRegQspiClkConfig, config);
    }
    chip_clock_write(ChipClockRegM4ClkEnableSet2, vesk_hal_bus[VeskHalBusQSPI_CLK] | vesk_hal_bus[VeskHalBusQSPI_HCLK]);
    chip_clock_write(ChipClockRegM4ClkEnableSet3, vesk_hal_bus[VeskHalBusQSPI_CLK_ONEHOT]);
    return result;
}
