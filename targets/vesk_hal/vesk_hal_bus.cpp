#include "targets/vesk_hal/vesk_hal_bus.h"

#include "si91x_device.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_critical.h"

const uint32_t vesk_hal_bus[VeskHalBusMAX] = {
    // first M4 clock-enable register
    1u << 0,  // VeskHalBusUSART1_PCLK
    1u << 1,  // VeskHalBusUSART1_SCLK
    1u << 2,  // VeskHalBusUSART2_PCLK
    1u << 3,  // VeskHalBusUSART2_SCLK
    1u << 4,  // VeskHalBusQSPI_2_CLK
    1u << 5,  // VeskHalBusQSPI_2_HCLK
    1u << 6,  // VeskHalBusQSPI_2_M4_SOC_SYNC
    1u << 7,  // VeskHalBusQSPI_2_CLK_ONEHOT
    1u << 9,  // VeskHalBusCT_CLK
    1u << 10,  // VeskHalBusCT_PCLK
    1u << 11,  // VeskHalBusICACHE_CLK
    1u << 12,  // VeskHalBusICACHE_CLK_2X
    1u << 13,  // VeskHalBusRPDMA_HCLK
    1u << 14,  // VeskHalBusSOC_PLL_SPI_CLK
    1u << 16,  // VeskHalBusIID_CLK
    1u << 17,  // VeskHalBusSDIO_SYS_HCLK
    1u << 18,  // VeskHalBusCRC_CLK_M4
    1u << 19,  // VeskHalBusM4SS_UM_CLK_STATIC_EN
    1u << 21,  // VeskHalBusETH_HCLK
    1u << 22,  // VeskHalBusHWRNG_PCLK
    1u << 23,  // VeskHalBusGNSS_MEM_CLK
    1u << 24,  // VeskHalBusCCI_PCLK
    1u << 25,  // VeskHalBusCCI_HCLK
    1u << 26,  // VeskHalBusCCI_CLK
    1u << 27,  // VeskHalBusMASK_HOST_CLK_WAIT_FIX
    1u << 28,  // VeskHalBusMASK31_HOST_CLK_CNT
    1u << 29,  // VeskHalBusSD_MEM_INTF_CLK
    1u << 30,  // VeskHalBusMASK_HOST_CLK_AVAILABLE_FIX
    1u << 31,  // VeskHalBusULPSS_CLK
    // second M4 clock-enable register
    1u << 0,  // VeskHalBusGEN_SPI_MST1_HCLK
    1u << 2,  // VeskHalBusCAN1_PCLK
    1u << 3,  // VeskHalBusCAN1_CLK
    1u << 6,  // VeskHalBusUDMA_HCLK
    1u << 7,  // VeskHalBusI2C_BUS_CLK
    1u << 8,  // VeskHalBusI2C_2_BUS_CLK
    1u << 9,  // VeskHalBusSSI_SLV_PCLK
    1u << 10,  // VeskHalBusSSI_SLV_SCLK
    1u << 11,  // VeskHalBusQSPI_CLK
    1u << 12,  // VeskHalBusQSPI_HCLK
    1u << 13,  // VeskHalBusI2SM_SCLK
    1u << 14,  // VeskHalBusI2SM_INTF_SCLK
    1u << 15,  // VeskHalBusI2SM_PCLK
    1u << 17,  // VeskHalBusQEI_PCLK
    1u << 18,  // VeskHalBusMCPWM_PCLK
    1u << 20,  // VeskHalBusSGPIO_PCLK
    1u << 21,  // VeskHalBusEGPIO_PCLK
    1u << 22,  // VeskHalBusARM_CLK
    1u << 23,  // VeskHalBusSSI_MST_PCLK
    1u << 24,  // VeskHalBusSSI_MST_SCLK
    1u << 25,  // VeskHalBusMEM2_CLK
    1u << 26,  // VeskHalBusMEM_CLK_ULP
    1u << 27,  // VeskHalBusROM_CLK
    1u << 28,  // VeskHalBusPLL_INTF_CLK
    1u << 29,  // VeskHalBusSEMAPHORE_CLK
    1u << 30,  // VeskHalBusTOT_CLK
    1u << 31,  // VeskHalBusRMII_SOFT_RESET
    // third M4 clock-enable register
    1u << 0,  // VeskHalBusBUS_CLK
    1u << 1,  // VeskHalBusM4_CORE_CLK
    1u << 2,  // VeskHalBusCM_BUS_CLK
    1u << 4,  // VeskHalBusMISC_CONFIG_PCLK
    1u << 5,  // VeskHalBusEFUSE_CLK
    1u << 6,  // VeskHalBusICM_CLK
    1u << 7,  // VeskHalBusMEM1_CLK
    1u << 8,  // VeskHalBusMEM3_CLK
    1u << 12,  // VeskHalBusUSB_PHY_CLK_IN
    1u << 13,  // VeskHalBusQSPI_CLK_ONEHOT
    1u << 14,  // VeskHalBusQSPI_M4_SOC_SYNC
    1u << 16,  // VeskHalBusEGPIO_CLK
    1u << 17,  // VeskHalBusI2C_CLK
    1u << 18,  // VeskHalBusI2C_2_CLK
    1u << 19,  // VeskHalBusEFUSE_PCLK
    1u << 20,  // VeskHalBusSGPIO_CLK
    1u << 21,  // VeskHalBusTASS_M4SS_64K_SWITCH_CLK
    1u << 22,  // VeskHalBusTASS_M4SS_128K_SWITCH_CLK
    1u << 23,  // VeskHalBusTASS_M4SS_SDIO_SWITCH_CLK
    1u << 24,  // VeskHalBusTASS_M4SS_USB_SWITCH_CLK
    1u << 25,  // VeskHalBusROM_MISC_STATIC
    1u << 26,  // VeskHalBusM4_SOC_CLK_FOR_OTHER
    1u << 27,  // VeskHalBusICACHE
    // ULP clock-enable register
    1u << 31,  // VeskHalBusUlpTOUCH_SENSOR_PCLK
    1u << 30,  // VeskHalBusUlpFIM_AHB_CLK
    1u << 27,  // VeskHalBusUlpULPSS_TASS_QUASI_SYNC
    1u << 26,  // VeskHalBusUlpULPSS_M4SS_SLV_SEL
    1u << 25,  // VeskHalBusUlpAUX_SOC_EXT_TRIG_2_SEL
    1u << 24,  // VeskHalBusUlpAUX_SOC_EXT_TRIG_1_SEL
    1u << 23,  // VeskHalBusUlpAUX_ULP_EXT_TRIG_2_SEL
    1u << 22,  // VeskHalBusUlpAUX_ULP_EXT_TRIG_1_SEL
    1u << 21,  // VeskHalBusUlpTIMER_PCLK_EN
    1u << 20,  // VeskHalBusUlpEGPIO_PCLK_EN
    1u << 19,  // VeskHalBusUlpEGPIO_PCLK_DYN_CTRL_DISABLE_ULP
    1u << 18,  // VeskHalBusUlpCLK_ULP_MEMORIES
    1u << 17,  // VeskHalBusUlpVAD_CLK_EN
    1u << 16,  // VeskHalBusUlpFIM_CLK_EN
    1u << 15,  // VeskHalBusUlpREG_ACCESS_SPI_CLK_EN
    1u << 14,  // VeskHalBusUlpEGPIO_CLK_EN
    1u << 13,  // VeskHalBusUlpCLK_TIMER
    1u << 12,  // VeskHalBusUlpVAD_PCLK
    1u << 11,  // VeskHalBusUlpFIM_PCLK
    1u << 10,  // VeskHalBusUlpSCLK_UART
    1u << 9,  // VeskHalBusUlpPCLK_UART
    1u << 8,  // VeskHalBusUlpSCLK_SSI_MASTER
    1u << 7,  // VeskHalBusUlpPCLK_SSI_MASTER
    1u << 6,  // VeskHalBusUlpCLK_I2S
    1u << 5,  // VeskHalBusUlpPCLK_I2C
    1u << 4,  // VeskHalBusUlpIR_PCLK_EN
    1u << 1,  // VeskHalBusUlpPCM_FSYNC_START
    1u << 0,  // VeskHalBusUlpPCM
};

typedef struct {
    uint32_t set;
    uint32_t clear;
} VeskHalBusRegisters;

// The set and clear registers of the three M4 clock-enable registers.
static const VeskHalBusRegisters vesk_hal_bus_registers[3] = {
    {M4CLK_BASE + M4CLK_CLK_ENABLE_SET_REG1, M4CLK_BASE + M4CLK_CLK_ENABLE_CLEAR_REG1},
    {M4CLK_BASE + M4CLK_CLK_ENABLE_SET_REG2, M4CLK_BASE + M4CLK_CLK_ENABLE_CLEAR_REG2},
    {M4CLK_BASE + M4CLK_CLK_ENABLE_SET_REG3, M4CLK_BASE + M4CLK_CLK_ENABLE_CLEAR_REG3},
};

#define VESK_HAL_BUS_ULP_REGISTER (M4CLK_BASE + M4CLK_ULP_CLK_ENABLE_REG)

// The M4 register of an id, or -1 for the ULP register.
static int vesk_hal_bus_register_of(VeskHalBus bus) {
    if(bus < VeskHalBusGEN_SPI_MST1_HCLK) return 0;
    if(bus < VeskHalBusBUS_CLK) return 1;
    if(bus < VeskHalBusUlpTOUCH_SENSOR_PCLK) return 2;
    return -1;
}

void vesk_hal_bus_init_early(void) {
}

void vesk_hal_bus_enable(VeskHalBus bus) {
    vesk_check((uint32_t)bus < VeskHalBusMAX);
    uint32_t mask = vesk_hal_bus[bus];
    int index = vesk_hal_bus_register_of(bus);
    VESK_CRITICAL_ENTER();
    if(index >= 0) {
        const VeskHalBusRegisters* r = &vesk_hal_bus_registers[index];
        vesk_check(!(si91x_read32(r->set) & mask));
        si91x_write32(r->set, mask);
    } else {
        uint32_t gates = si91x_read32(VESK_HAL_BUS_ULP_REGISTER);
        vesk_check(!(gates & mask));
        si91x_write32(VESK_HAL_BUS_ULP_REGISTER, gates | mask);
    }
    VESK_CRITICAL_EXIT();
}

void vesk_hal_bus_disable(VeskHalBus bus) {
    vesk_check((uint32_t)bus < VeskHalBusMAX);
    uint32_t mask = vesk_hal_bus[bus];
    int index = vesk_hal_bus_register_of(bus);
    VESK_CRITICAL_ENTER();
    if(index >= 0) {
        const VeskHalBusRegisters* r = &vesk_hal_bus_registers[index];
        vesk_check(si91x_read32(r->set) & mask);
        si91x_write32(r->clear, mask);
    } else {
        uint32_t gates = si91x_read32(VESK_HAL_BUS_ULP_REGISTER);
        vesk_check(gates & mask);
        si91x_write32(VESK_HAL_BUS_ULP_REGISTER, gates & ~mask);
    }
    VESK_CRITICAL_EXIT();
}
