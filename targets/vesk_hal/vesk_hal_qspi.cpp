/*
 * Switches the flash interface's clock to another source and divider.
 * vesk_hal_qspi_flash_clk_config closes the clock gates, selects the input, waits for the switch,
 * writes the divider and opens the gates again. A PLL source is first checked with
 * vesk_hal_qspi_flash_check_present, and one that is not running is refused. The register helpers
 * work from the clock block passed in.
 */
#include "targets/vesk_hal/vesk_hal_qspi.h"

#include "si91x_device.h"
#include "targets/vesk_hal/vesk_hal_bus.h"

#define VESK_HAL_QSPI_DIVIDER_MAX 63u

static void vesk_hal_qspi_write(const M4CLK_Type* clock, uint32_t offset, uint32_t value) {
    si91x_write32(si91x_block_base(clock) + offset, value);
}

static uint32_t vesk_hal_qspi_read(const M4CLK_Type* clock, uint32_t offset) {
    return si91x_read32(si91x_block_base(clock) + offset);
}

// Replaces only the input field, so the divider and its flags keep their old values until the
// switch is confirmed.
static void vesk_hal_qspi_select(const M4CLK_Type* clock, uint32_t input) {
    uint32_t config = vesk_hal_qspi_read(clock, M4CLK_QSPI_CLK_CONFIG);
    vesk_hal_qspi_write(clock, M4CLK_QSPI_CLK_CONFIG, (config & ~M4CLK_QSPI_INPUT_MASK) | input);
}

uint32_t vesk_hal_qspi_flash_check_present(M4CLK_Type* clock, CLK_PRESENT_T which) {
    uint32_t status = vesk_hal_qspi_read(clock, M4CLK_CLK_STATUS);
    uint32_t bit;
    switch(which) {
    case SOC_PLL_CLK_PRESENT: bit = M4CLK_STATUS_SOC_PLL_PRESENT; break;
    case INTF_PLL_CLK_PRESENT: bit = M4CLK_STATUS_INTF_PLL_PRESENT; break;
    case I2S_PLL_CLK_PRESENT: bit = M4CLK_STATUS_I2S_PLL_PRESENT; break;
    case MODEM_PLL_CLK_PRESENT: bit = M4CLK_STATUS_MODEM_PLL_PRESENT; break;
    // A selector other than the four PLLs has no status bit here and counts as present.
    default: return RSI_OK;
    }
    return (status & bit) ? RSI_OK : ERROR_CLOCK_NOT_ENABLED;
}

rsi_error_t vesk_hal_qspi_flash_clk_config(M4CLK_Type* clock, QSPI_CLK_SRC_SEL_T source, bool swallow, bool odd_divider,
                                           uint32_t divider) {
    // Rejected before any register is touched, so the running clock stays as it was. A divider of
    // 63 is the largest accepted.
    if(!clock || divider > VESK_HAL_QSPI_DIVIDER_MAX) return INVALID_PARAMETERS;
    // The clock is gated off first, because changing the input of a running clock can put a
    // malformed pulse on its output.
    vesk_hal_qspi_write(clock, M4CLK_CLK_ENABLE_CLEAR_REG2, vesk_hal_bus[VeskHalBusQSPI_CLK]);
    vesk_hal_qspi_write(clock, M4CLK_CLK_ENABLE_CLEAR_REG3,
                        vesk_hal_bus[VeskHalBusQSPI_CLK_ONEHOT] | vesk_hal_bus[VeskHalBusQSPI_M4_SOC_SYNC]);
    rsi_error_t result = RSI_OK;
    switch(source) {
    case QSPI_ULPREFCLK: vesk_hal_qspi_select(clock, M4CLK_QSPI_INPUT_ULPREF); break;
    case QSPI_MODELPLLCLK2:
        // A stopped PLL leaves the previous input selected. The function then skips the divider
        // and still reopens the gates below, so the error is returned with the flash clock on.
        if(vesk_hal_qspi_flash_check_present(clock, MODEM_PLL_CLK_PRESENT) != RSI_OK)
            result = ERROR_CLOCK_NOT_ENABLED;
        else
            vesk_hal_qspi_select(clock, M4CLK_QSPI_INPUT_MODEM_PLL);
        break;
    case QSPI_INTFPLLCLK:
        if(vesk_hal_qspi_flash_check_present(clock, INTF_PLL_CLK_PRESENT) != RSI_OK)
            result = ERROR_CLOCK_NOT_ENABLED;
        else
            vesk_hal_qspi_select(clock, M4CLK_QSPI_INPUT_INTF_PLL);
        break;
    case QSPI_SOCPLLCLK:
        if(vesk_hal_qspi_flash_check_present(clock, SOC_PLL_CLK_PRESENT) != RSI_OK)
            result = ERROR_CLOCK_NOT_ENABLED;
        else
            vesk_hal_qspi_select(clock, M4CLK_QSPI_INPUT_SOC_PLL);
        break;
    case M4_SOCCLKNOSWLSYNCCLKTREEGATED:
        // This source does not use the input field; it opens the synchronous gate closed above,
        // which stays closed for the other sources.
        vesk_hal_qspi_write(clock, M4CLK_CLK_ENABLE_SET_REG3, vesk_hal_bus[VeskHalBusQSPI_M4_SOC_SYNC]);
        break;
    default: result = INVALID_PARAMETERS; break;
    }
    if(result == RSI_OK) {
        // The divider is written only once the hardware reports the switch as done. A refused
        // source skips this wait, since no switch was started.
        while(!(vesk_hal_qspi_read(clock, M4CLK_CLK_STATUS) & M4CLK_STATUS_QSPI_SWITCHED)) {
        }
        // Keeps just the input field, so the divider, swallow and odd-divider settings come from
        // this call alone and nothing carries over from an earlier one.
        uint32_t config = vesk_hal_qspi_read(clock, M4CLK_QSPI_CLK_CONFIG) & M4CLK_QSPI_INPUT_MASK;
        config |= divider << M4CLK_QSPI_DIVIDER_SHIFT;
        if(swallow) config |= M4CLK_QSPI_SWALLOW;
        if(odd_divider) config |= M4CLK_QSPI_ODD_DIVIDER;
        vesk_hal_qspi_write(clock, M4CLK_QSPI_CLK_CONFIG, config);
    }
    // Reached on success and on a refused source alike. The bus clock is switched on here too,
    // although it was not gated above.
    vesk_hal_qspi_write(clock, M4CLK_CLK_ENABLE_SET_REG2, vesk_hal_bus[VeskHalBusQSPI_CLK] | vesk_hal_bus[VeskHalBusQSPI_HCLK]);
    vesk_hal_qspi_write(clock, M4CLK_CLK_ENABLE_SET_REG3, vesk_hal_bus[VeskHalBusQSPI_CLK_ONEHOT]);
    return result;
}
