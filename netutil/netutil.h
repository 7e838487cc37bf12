// Network utility library: the board's interfaces and routes, the kernel's ARP
// cache, raw Ethernet frames built by hand (ARP resolution, UDP, ICMP echo) and
// the maintenance ping. Interfaces are chosen by number (0 "eth0", 1 "wan0",
// 2 "eth1"; each operation says which it takes). Addresses are in host order
// unless said otherwise. Results: 0 or a count on success, small negative codes
// on failure; the route requests return the positive system error number when
// the kernel refuses them.
#pragma once

#include <net/route.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/byte_order.h"

enum : int { NET_IF_ETH0 = 0, NET_IF_WAN0 = 1, NET_IF_ETH1 = 2 };

// "eth0", "wan0", "eth1" for 0..2; nullptr otherwise.
const char* net_if_name(int ifno);

// ---------------------------------------------------------------- routes

// Route n (0-based, complete lines only) of "/proc/net/route" into *rt (which
// may be null; rt->rt_dev, when set, must point to at least 16 octets).
// Returns n when route n exists, otherwise the number of routes (n = -1 asks
// for the count); 0 when the file cannot be opened.
int get_route(int n, struct rtentry* rt);
// The same over an already open routing-table text.
int net_route_parse(FILE* table, int n, struct rtentry* rt);

// One route-add request on the device. Without a gateway: a route to
// dst AND mask with that mask; with a gateway: the default route through it.
// 0, or the system error number.
int net_route_req(int sock, const char* dev, uint32_t dst, uint32_t gw, uint32_t mask);
// Deletes the kernel route with the entry's destination, gateway and mask on
// its device; 0 also when there is none; otherwise the system error number.
int net_route_del_entry(int sock, const struct rtentry* rt);
// Adds dst AND mask / mask on the interface (0..2) without gateway.
// 0; the system error number; -1 other interface number; -2 no socket.
int net_route_add(int ifno, uint32_t dst, uint32_t mask);
// Deletes the first gateway-less route to dst AND mask / mask, whatever its
// device. The delete's result; -1 other interface number or no such route;
// -2 no socket.
int net_route_del(int ifno, uint32_t dst, uint32_t mask);

using net_print_fn = int (*)(const char* format, ...);
// One line per route through print.
void net_route_list(net_print_fn print);

// ---------------------------------------------------------------- interfaces

// Interface queries on an open socket; addresses in network order.
int net_ioctl_ifindex(int sock, const char* name);                             // index or -1
int net_ioctl_get_addr(int sock, const char* name, unsigned long req, uint32_t* addr);  // SIOCGIF{ADDR,NETMASK,BRDADDR}; 0 or -errno
int net_ioctl_get_hwaddr(int sock, const char* name, uint8_t mac[6], int* type);  // 0 or -errno
int net_ioctl_get_flags(int sock, const char* name, short* flags);             // 0 or -errno

// The kernel's ARP cache entry of addr on the interface (0/1): 0; -1 other
// interface number; -2 no MAC out; -3 no socket; -4 no (complete) entry.
int net_arp_lookup(int ifno, uint32_t addr, uint8_t mac[6]);

// Sets the forced IGMP version of the interfaces: 0; -2 on failure.
int net_set_igmp_version(int unused, int version);

// Configures interface 0/1: address, netmask, gateway (0 = not given) and MAC
// (null = not given). Address 255.255.255.255 only brings it up, 0 takes it down.
int net_if_config(int ifno, uint32_t addr, uint32_t mask, uint32_t gw, const uint8_t* mac);

// addr AND mask with every bit below the mask's lowest set bit set.
uint32_t net_bcast_addr(uint32_t addr, uint32_t mask);

// Private requests to the "eth0" driver. Request 10 carries a sub-command
// octet, then the buffer's address (big-endian, as wide as a pointer of this
// build) and the buffer's length (32 bits, big-endian).
int net_priv_set(uint32_t value);                      // 0; -1 no socket; -2 request failed
int net_priv_attach(const char* name);                 // 0; -1; -2
int net_priv_detach(uint32_t id);                      // 0; -1; -2
// text must hold *length + 1 octets; on success *length is the text's length.
int net_priv_read(uint32_t* word, char* text, int* length);  // 0; -1 no buffer; -2 no socket; -3 failed
int net_priv_write(const char* text);                  // 0; -1; -2

// Request 10 record layout (exposed for the layout check).
constexpr size_t NET_PRIV_ADDR_LEN = sizeof(void*);
void net_priv_pack(uint8_t* record, uint8_t sub, const void* buf, uint32_t len);
void net_priv_unpack(const uint8_t* record, uint8_t* sub, uintptr_t* addr, uint32_t* len);

// Descriptor of "/dev/bootenv" (under fs_root), opened on the first successful
// call and kept; -1 when it cannot be opened.
int bootenv_open();

// ---------------------------------------------------------------- raw frames

constexpr int NET_ETH_HDR_LEN = 14;
constexpr int NET_IP_HDR_LEN = 20;
constexpr int NET_L4_HDR_LEN = 8;
constexpr int NET_HDR_ROOM = NET_ETH_HDR_LEN + NET_IP_HDR_LEN + NET_L4_HDR_LEN;
constexpr uint16_t NET_ETH_P_IP = 0x0800;
constexpr uint16_t NET_ETH_P_ARP = 0x0806;

// An open interface handle: packet socket bound to one ethertype on the
// interface, non-blocking. Closes its socket when destroyed.
struct net_raw_handle {
    int fd = -1;
    int ifindex = 0;
    uint32_t ip = 0;  // network order, 0 if none
    uint8_t mac[6] = {};
    net_raw_handle() = default;
    net_raw_handle(const net_raw_handle&) = delete;
    net_raw_handle& operator=(const net_raw_handle&) = delete;
    ~net_raw_handle();
};
using net_raw_handle_ptr = std::unique_ptr<net_raw_handle>;

// Opens a handle for one ethertype on the named interface; null on failure.
net_raw_handle_ptr net_raw_open(const char* name, uint16_t ethertype);

// A frame under construction: the payload first, then each header in front.
struct net_pkt {
    int total = 0;  // octets built so far
    int eth_len = NET_ETH_HDR_LEN;
    int ip_len = NET_IP_HDR_LEN;
    int l4_len = NET_L4_HDR_LEN;
    uint8_t* start = nullptr;  // first octet of the outermost part built
    uint8_t* base = nullptr;   // first octet of the buffer (headers may not go before it)
};
// Places len payload octets NET_HDR_ROOM octets into buf (of cap octets).
// 0, or -1 when they do not fit.
int net_pkt_init(net_pkt& pkt, uint8_t* buf, size_t cap, const void* data, size_t len);

struct net_sock_ent {
    int fd;
    uint8_t tos;  // default type of service
    uint8_t ttl;  // default time to live
};

// Sender record of an interface.
struct net_if_rec {
    int ifindex = 0;
    uint32_t ip = 0;  // network order
    uint16_t ip_id = 1;
    uint8_t mac[6] = {};
    std::vector<net_sock_ent> sockets;
};

// Header builders: each puts its header in front of what is built; 0, or -1
// when there is no room left in front.
int net_build_eth_hdr(const net_if_rec& rec, net_pkt& pkt, const uint8_t dst_mac[6], uint16_t ethertype);
int net_build_ip_hdr(net_if_rec& rec, net_pkt& pkt, uint8_t tos, uint8_t ttl, uint8_t proto, uint32_t src,
                     uint32_t dst);  // addresses in network order
int net_build_udp_hdr(net_pkt& pkt, uint16_t sport, uint16_t dport, uint32_t src, uint32_t dst, bool no_check);
int net_icmp_build_hdr(net_pkt& pkt, uint8_t type, uint8_t code, uint16_t id, uint16_t seq);

// Internet checksum (RFC 1071) of nwords 16-bit words.
uint16_t net_ip_cksum(const uint8_t* data, int nwords);
// Internet checksum of len octets (an odd last octet is the high octet of a word).
uint16_t net_pkt_cksum(const uint8_t* data, size_t len);
// Checksum of what pkt holds (header and payload) with the IPv4 pseudo-header.
uint16_t net_udp_cksum(const net_pkt& pkt, uint32_t src, uint32_t dst, uint8_t proto);

// Milliseconds from start to now.
unsigned net_elapsed_ms(const struct timeval& start, const struct timeval& now);
// Now on the monotonic clock, for net_elapsed_ms.
struct timeval net_now();

// ---------------------------------------------------------------- ARP

constexpr uint32_t NET_ARP_SEND = 1;      // send the request only
constexpr uint32_t NET_ARP_RESOLVE = 2;   // send and wait for the reply
constexpr uint32_t NET_ARP_NO_PROXY = 4;  // the reply's ARP sender MAC must be its Ethernet source
constexpr size_t NET_ARP_FRAME_LEN = 60;

// Resolves addr (network order at offset 4) on interface 0/1 to its MAC.
// 0; -1 no flag; -2 no MAC out or no address; -3 no context; -4 other
// interface; -5 handle not opened; -6 send failed; -7 no reply in time.
int net_arp_resolve(int ifno, const struct sockaddr_in* addr, uint8_t mac[6], uint32_t flags, uint32_t wait_ms);

int net_arp_ctx_init();
net_raw_handle_ptr net_arp_open(const char* name);
// Builds and sends the request for addr (network order); octets sent.
int net_arp_send_req(const net_raw_handle& h, uint32_t addr, uint8_t* buf);
// 0 with the MAC written, -1 when the wait ran out. buf holds 256 octets.
int net_arp_wait_reply(const net_raw_handle& h, uint32_t addr, uint8_t mac[6], uint32_t flags, uint32_t wait_ms,
                       uint8_t* buf);

// ---------------------------------------------------------------- UDP as raw frames

int net_raw_ctx_init();
constexpr size_t NET_UDP_RAW_MAX = 1478;
// Sends one datagram of the UDP socket as a hand-built frame on interface
// 0..2 to dst_mac. Octets of the frame sent; -1 not a datagram socket (or the
// query's own result); -2..-5 socket option/name query failed; -6 no context;
// -7 other interface; -8 interface not present; -9 nothing sent; -10 data
// longer than NET_UDP_RAW_MAX; -11 no IPv4 destination. A datagram to the
// interface's own address goes through the socket itself.
long net_send_udp_raw(int sock, int ifno, const void* data, size_t len, int flags, const struct sockaddr* dst,
                      socklen_t dst_len, const uint8_t dst_mac[6]);
// The interface's MAC and IPv4 address (host order), either may be null.
// 0; -1 context not created; -2 other interface number; -3 interface not present.
int net_get_if_addr(int ifno, uint8_t* mac, uint32_t* ip);

// ---------------------------------------------------------------- ping

constexpr uint16_t NET_PING_ID = 0xF55A;
constexpr size_t NET_PING_FRAME_LEN = 74;
constexpr size_t NET_PING_BUF_LEN = 1540;

// Process-wide ping sequence counter; written only under the ping lock.
extern uint16_t net_ping_seq;

// One ICMP echo on interface 0/1 to target, waiting wait_ms (0 counts as 1).
// 0 reply; -1 no lock; -2 other interface; -3 no handle or buffer; -4 target
// not resolved; -5 send failed; -6 no reply in time.
int net_ping(int ifno, const struct sockaddr_in* target, uint32_t wait_ms, int no_proxy);

int net_ping_lock_init();
net_raw_handle_ptr net_icmp_open(const char* name);
void net_icmp_close(net_raw_handle_ptr& h);
// Octets sent, or 0 or less on failure. target in network order.
long net_icmp_send_echo(const net_raw_handle& h, net_if_rec& rec, uint32_t target, const uint8_t target_mac[6],
                        uint16_t seq, uint8_t* buf, size_t cap);
// 0 when the reply to sequence seq arrived, -1 when the wait ran out.
// buf holds 256 octets.
int net_icmp_wait_reply(const net_raw_handle& h, uint32_t target, const uint8_t target_mac[6], uint16_t seq,
                        uint8_t* buf, uint32_t wait_ms);
