#include "tests/nvm3/nvm3_workload.h"

#include <random>

std::vector<Nvm3Step> nvm3_workload(uint32_t seed, size_t steps) {
    std::mt19937 random(seed);
    std::vector<Nvm3Step> out;
    // A few keys in both user ranges and the Matter domain; sizes from empty to a large object.
    const nvm3_ObjectKey_t keys[] = {0x10001, 0x10002, 0x10003, 0x87218, 0x87501, 0x87502, 0x88000, 0xFFFFFF};
    const size_t sizes[] = {0, 1, 3, 4, 17, 64, 255, 600, 1020, 2500};
    for(size_t i = 0; i < steps; i++) {
        Nvm3Step step{};
        step.key = keys[random() % (sizeof(keys) / sizeof(keys[0]))];
        uint32_t pick = random() % 10;
        if(pick < 6) {
            step.kind = Nvm3Step::Write;
            size_t size = sizes[random() % (sizeof(sizes) / sizeof(sizes[0]))];
            step.data.resize(size);
            for(char& c : step.data) c = char(random());
        } else if(pick < 8) {
            step.kind = Nvm3Step::Counter;
            step.value = random();
        } else {
            step.kind = Nvm3Step::Delete;
        }
        out.push_back(step);
    }
    return out;
}

bool nvm3_workload_apply(nvm3_Handle_t* h, const Nvm3Step& step) {
    switch(step.kind) {
    case Nvm3Step::Write: return nvm3_writeData(h, step.key, step.data.data(), step.data.size()) == ECODE_NVM3_OK;
    case Nvm3Step::Counter: return nvm3_writeCounter(h, step.key, step.value) == ECODE_NVM3_OK;
    case Nvm3Step::Delete: {
        Ecode_t status = nvm3_deleteObject(h, step.key);
        return status == ECODE_NVM3_OK || status == ECODE_NVM3_ERR_KEY_NOT_FOUND;
    }
    }
    return false;
}

void nvm3_workload_model(Nvm3Model* model, const Nvm3Step& step) {
    switch(step.kind) {
    case Nvm3Step::Write: (*model)[step.key] = Nvm3Object{false, step.data}; break;
    case Nvm3Step::Counter: {
        std::string bytes(4, '\0');
        for(int i = 0; i < 4; i++) bytes[size_t(i)] = char(step.value >> (8 * i));
        (*model)[step.key] = Nvm3Object{true, bytes};
        break;
    }
    case Nvm3Step::Delete: model->erase(step.key); break;
    }
}

std::optional<Nvm3Model> nvm3_workload_read_back(nvm3_Handle_t* h, std::string* error) {
    Nvm3Model model;
    size_t count = nvm3_enumObjects(h, nullptr, 0, 0, NVM3_KEY_MAX);
    std::vector<nvm3_ObjectKey_t> keys(count);
    nvm3_enumObjects(h, keys.data(), keys.size(), 0, NVM3_KEY_MAX);
    for(nvm3_ObjectKey_t key : keys) {
        uint32_t type = 0;
        size_t len = 0;
        if(nvm3_getObjectInfo(h, key, &type, &len) != ECODE_NVM3_OK) {
            *error = "no object info for a listed key";
            return std::nullopt;
        }
        Nvm3Object object;
        if(type == NVM3_OBJECTTYPE_COUNTER) {
            uint32_t value = 0;
            if(nvm3_readCounter(h, key, &value) != ECODE_NVM3_OK) {
                *error = "counter unreadable";
                return std::nullopt;
            }
            object.counter = true;
            object.data.resize(4);
            for(int i = 0; i < 4; i++) object.data[size_t(i)] = char(value >> (8 * i));
        } else {
            object.data.resize(len);
            if(nvm3_readData(h, key, object.data.data(), len) != ECODE_NVM3_OK) {
                *error = "data unreadable";
                return std::nullopt;
            }
        }
        model[key] = object;
    }
    return model;
}
