/*
 * The configuration stand-in behind zeltf_set_config_with_result: the
 * lines "interface NAME", "ipv4 address A M" and "ipv6 address A/L" (blank
 * lines and "!" lines pass) become data-store items under
 * "/cfg/gl/coprin_test/intf/NAME/", which zeltf_rollback_configs removes
 * again. The address agent (coprin_test_addr_agent.h) turns the addresses
 * into connected and local routes.
 */
#ifndef COPRIN_TEST_CONFIG_H
#define COPRIN_TEST_CONFIG_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COPRIN_TEST_CFG_NAME_MAX 63
#define COPRIN_TEST_CFG_ITEMS_MAX 256

typedef struct coprin_test_cfg_item {
    char intf[COPRIN_TEST_CFG_NAME_MAX + 1];
    int family; /* 0: the interface alone, 4 or 6: an address */
    uint8_t addr[16];
    uint8_t len;
} coprin_test_cfg_item;

/* Parses a configuration text into at most max items. False with the line
 * and the reason in err for a line that is not one of the forms above. */
bool coprin_test_config_parse(const char *text, size_t text_len, coprin_test_cfg_item *items, size_t max,
                              size_t *count, char *err, size_t errsz);

/* Installs the stand-in as the framework's configuration handlers. */
void coprin_test_config_install(void);

#ifdef __cplusplus
}
#endif

#endif
