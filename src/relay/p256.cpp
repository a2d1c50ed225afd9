/*
 * Checks secret scalars, derives public points and computes the shared X coordinate on P-256, with
 * OpenSSL doing the arithmetic. Each function that needs the curve builds its own Curve, so calls
 * share no state here. Owned releases the OpenSSL objects on every early return, and a failed step
 * yields false or nothing.
 */
#include "relay/p256.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <memory>

namespace velmar::relay {
namespace {

// One deleter for all four OpenSSL types, chosen by overload. Numbers go through BN_clear_free,
// which wipes them, because they hold secret scalars and the shared X.
struct Free {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

struct Curve {
  Owned<EC_GROUP> group{EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)};
  Owned<BN_CTX> ctx{BN_CTX_new()};
  bool ok() const { return group && ctx; }
};

Owned<BIGNUM> scalar_number(const RelaySecretKey& scalar) {
  return Owned<BIGNUM>(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
}

}  // namespace

bool is_valid_p256_scalar(const RelaySecretKey& scalar) {
  Curve curve;
  auto k = scalar_number(scalar);
  if (!curve.ok() || !k) return false;
  // The scalar only makes sense below the group order n: 0 and n both lead to the point at
  // infinity, and n + 1 would act like 1.
  return !BN_is_zero(k.get()) && BN_cmp(k.get(), EC_GROUP_get0_order(curve.group.get())) < 0;
}

std::optional<std::string> p256_public_point(const RelaySecretKey& scalar) {
  Curve curve;
  auto k = scalar_number(scalar);
  if (!curve.ok() || !k) return std::nullopt;
  Owned<EC_POINT> point(EC_POINT_new(curve.group.get()));
  if (!point || EC_POINT_mul(curve.group.get(), point.get(), k.get(), nullptr, nullptr, curve.ctx.get()) != 1)
    return std::nullopt;
  std::string out(65, '\0');
  // 65 bytes are the 0x04 tag plus 32 each for X and Y. The point at infinity encodes to a single
  // byte, so a zero scalar ends in the length check below.
  const size_t written = EC_POINT_point2oct(curve.group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                                            reinterpret_cast<unsigned char*>(out.data()), out.size(), curve.ctx.get());
  if (written != 65) return std::nullopt;
  return out;
}

std::optional<std::string> p256_shared_x(const RelaySecretKey& scalar, std::string_view encoded) {
  if (encoded.empty()) return std::nullopt;
  std::string form(encoded);
  const auto first = static_cast<unsigned char>(form[0]);
  if (first == 0x04) {
    if (form.size() != 65) return std::nullopt;
  } else if (first == 0x02 || first == 0x03 || first == 0x05) {
    if (form.size() != 33) return std::nullopt;
    // The compact form carries X alone. Choosing the even Y is enough, since P and -P multiplied
    // by the same scalar give points with the same X.
    if (first == 0x05) form[0] = 0x02;
  } else {
    return std::nullopt;  // 0x00, the point at infinity, among them
  }
  Curve curve;
  auto k = scalar_number(scalar);
  if (!curve.ok() || !k) return std::nullopt;
  Owned<EC_POINT> peer(EC_POINT_new(curve.group.get()));
  if (!peer ||
      EC_POINT_oct2point(curve.group.get(), peer.get(), reinterpret_cast<const unsigned char*>(form.data()), form.size(),
                         curve.ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(curve.group.get(), peer.get()) ||
      EC_POINT_is_on_curve(curve.group.get(), peer.get(), curve.ctx.get()) != 1)
    return std::nullopt;
  Owned<EC_POINT> product(EC_POINT_new(curve.group.get()));
  Owned<BIGNUM> x(BN_new());
  // Here the scalar multiplies the peer's point; the generator's factor, used for the public
  // point, stays null.
  if (!product || !x ||
      EC_POINT_mul(curve.group.get(), product.get(), nullptr, peer.get(), k.get(), curve.ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(curve.group.get(), product.get()) ||
      EC_POINT_get_affine_coordinates(curve.group.get(), product.get(), x.get(), nullptr, curve.ctx.get()) != 1)
    return std::nullopt;
  std::string out(32, '\0');
  // Pads with leading zeros, so an X that fits in 31 bytes still gives 32 and both sides get the
  // same bytes.
  if (BN_bn2binpad(x.get(), reinterpret_cast<unsigned char*>(out.data()), 32) != 32) return std::nullopt;
  return out;
}

bool random_bytes(unsigned char* out, size_t size) {
  return RAND_bytes(out, static_cast<int>(size)) == 1;
}

}  // namespace velmar::relay
