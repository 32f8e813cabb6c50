// Formatted output: sprintf_recomp over the _Printf engine. The engine keeps
// one field record and its prefix buffer on its own stack frame; the format,
// strings and the argument list are read from game memory, the argument list
// by the o32 rules (words, and doubles and 64-bit integers in 8-byte-aligned
// pairs, upper word first).
#include <cmath>

#include "game/engine/libultra.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::libultra;
using recomp::GameAddr;

namespace {

// Access to the field record on the engine's frame.
struct Field {
    // The record stays in game memory and this view holds just its address, so what one function
    // stores here is what the next reads through its own Field.
    uint8_t* rdram;
    GameAddr a;
    int32_t get(recomp::Field<int32_t> f) const { return recomp::get(rdram, a, f); }
    void set(recomp::Field<int32_t> f, int32_t v) const { recomp::set(rdram, a, f, v); }
    void add(recomp::Field<int32_t> f, int32_t v) const { set(f, get(f) + v); }
    uint64_t value() const { return recomp::get(rdram, a, print_field::value); }
    void set_value(uint64_t v) const { recomp::set(rdram, a, print_field::value, v); }
    GameAddr text() const { return recomp::get(rdram, a, print_field::text); }
    void set_text(GameAddr t) const { recomp::set(rdram, a, print_field::text, t); }
    uint32_t flags() const { return recomp::get(rdram, a, print_field::flags); }
    uint8_t qualifier() const { return recomp::get(rdram, a, print_field::qualifier); }
    // Appends a byte to the text at position n1 and counts it.
    void put_text(uint8_t c) const {
        recomp::store_b(rdram, text() + (uint32_t)get(print_field::n1), c);
        add(print_field::n1, 1);
    }
};

// The argument list: the game word at list_var holds the next argument's address.
uint32_t next_word(uint8_t* rdram, GameAddr list_var) {
    // The list variable is moved on before the word is read, so the next call takes the following
    // argument whichever function makes it.
    GameAddr ap = recomp::mem_wu(rdram, list_var);
    recomp::store_w(rdram, list_var, ap + 4);
    return recomp::mem_wu(rdram, ap);
}
uint64_t next_pair(uint8_t* rdram, GameAddr list_var) {
    // Rounds up to a multiple of 8 before reading. A pointer ending in 0x14 reads the pair at 0x18
    // and leaves 0x20, skipping one word; a pointer ending in 0x18 stays where it is.
    GameAddr ap = (recomp::mem_wu(rdram, list_var) + 7u) & ~7u;
    recomp::store_w(rdram, list_var, ap + 8);
    return recomp::mem_du(rdram, ap);
}

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

void copy_game(uint8_t* rdram, GameAddr dst, GameAddr src, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) recomp::store_b(rdram, dst + i, recomp::mem_bu(rdram, src + i));
}

// The prefix of a signed or floating value.
void sign_prefix(const Field& f, GameAddr prefix, bool negative) {
    // A minus sign wins over the plus flag, and plus wins over space; 0 means that no prefix byte
    // is written.
    uint8_t c = negative ? '-' : (f.flags() & flag_plus) ? '+' : (f.flags() & flag_space) ? ' ' : 0;
    if (c != 0) {
        recomp::store_b(f.rdram, prefix + (uint32_t)f.get(print_field::n0), c);
        f.add(print_field::n0, 1);
    }
}

} // namespace

HOST_FUNC(sprintf_recomp) {
    auto [buffer, format] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    // The variadic part starts in the home slots of a2 and a3.
    GameAddr sp = (uint32_t)ctx->r29;
    // Under o32 the fifth argument lies at sp + 16, so storing a2 and a3 at sp + 8 and sp + 12
    // makes the variadic words one unbroken list that the engine can walk upwards.
    recomp::store_w(rdram, sp + 8, (uint32_t)ctx->r6);
    recomp::store_w(rdram, sp + 12, (uint32_t)ctx->r7);
    int32_t count = recomp::call(rdram, ctx, _Printf, prout_sprintf_address, buffer, format, sp + 8);
    // The engine counts the characters but writes no terminator. The count excludes this 0 byte,
    // so the buffer needs room for count + 1 bytes.
    if (count >= 0) recomp::store_b(rdram, buffer + (uint32_t)count, 0);
    recomp::ret(ctx, count);
}

// The output routine that sprintf_recomp gives to the engine. Returning the end of the copied
// bytes matters: the engine passes that value back as the next destination, which is how
// successive pieces end up side by side.
GAME_FUNC(0x800A3500, proutSprintf) {
    auto [dst, src, n] = recomp::args<GameAddr, GameAddr, uint32_t>(rdram, ctx);
    recomp::call(rdram, ctx, memcpy_recomp, dst, src, n);
    recomp::ret(ctx, dst + n);
}

// A 0 byte after a percent sign ends the format: it is neither a flag nor a
// qualifier, and no conversion reads past it.
HOST_FUNC(_Printf) {
    auto [output, target, format, list] = recomp::args<GameAddr, GameAddr, GameAddr, GameAddr>(rdram, ctx);
    // The frame holds the record, then the 32-byte prefix buffer, then the argument pointer.
    // Number conversions also put their digits in the prefix buffer, directly after the sign. An
    // integer takes at most 2 prefix bytes and 24 digits there, because precision zeros and width
    // padding are just counted and not stored.
    recomp::StackFrame frame(rdram, ctx, print_field::size + 32 + 8);
    const Field f{rdram, frame.addr()};
    const GameAddr prefix = frame.addr(print_field::size);
    const GameAddr list_var = frame.addr(print_field::size + 32);
    // The pointer lives in game memory because the converter receives its address. Star widths,
    // star precisions and conversions then draw from one list in format order.
    recomp::store_w(rdram, list_var, list);
    f.set(print_field::count, 0);

    // The output routine's own state: it starts as target, and each call replaces it with the
    // routine's return value. A return of 0 stops the formatting.
    GameAddr arg = target;
    auto put = [&](GameAddr s, int32_t n) {
        // An empty or negative length succeeds without a call, so the six parts of a field can be
        // passed on without being tested first.
        if (n <= 0) return true;
        arg = (GameAddr)recomp::call_address(rdram, ctx, output, arg, s, n);
        if (arg == 0) return false;
        // Added after the call succeeded, so a piece that the output routine refused is not in the
        // count.
        f.add(print_field::count, n);
        return true;
    };
    auto pad = [&](GameAddr s, int32_t n) {
        // Padding goes out in pieces of at most 32 characters, so 70 spaces take calls of 32, 32
        // and 6. A negative n, from a field wider than its width, writes nothing.
        while (n > 0) {
            int32_t piece = n < 32 ? n : 32;
            if (!put(s, piece)) return false;
            n -= piece;
        }
        return true;
    };
    // Also used when the output routine has stopped the run, so the result is then the number of
    // characters accepted up to that point.
    auto finish = [&] { recomp::ret(ctx, f.get(print_field::count)); };

    GameAddr s = format;
    for (;;) {
        GameAddr start = s;
        uint8_t c;
        while ((c = recomp::mem_bu(rdram, s)) != 0 && c != '%') s++;
        if (!put(start, (int32_t)(s - start))) return finish();
        if (c == 0) return finish();
        s++;

        uint32_t flags = 0;
        for (;;) {
            uint8_t ch = recomp::mem_bu(rdram, s);
            if (ch == 0) break;
            int i = 0;
            while (recomp::mem_bu(rdram, flag_chars + i) != 0 && recomp::mem_bu(rdram, flag_chars + i) != ch) i++;
            // Reaching the end of the flag table means the character is no flag, and s stays on it
            // for the width. A match at index i adds the word at index i of flag_bits; repeated
            // flags change nothing because the bits are ORed.
            if (recomp::mem_bu(rdram, flag_chars + i) == 0) break;
            flags |= recomp::mem_wu(rdram, flag_bits + 4u * i);
            s++;
        }
        int32_t width = 0;
        if (recomp::mem_bu(rdram, s) == '*') {
            width = (int32_t)next_word(rdram, list_var);
            // A negative star width means left alignment: -8 becomes width 8 with flag_minus set.
            if (width < 0) {
                width = -width;
                flags |= flag_minus;
            }
            s++;
        } else {
            // Digits past the limit are still consumed but no longer added, which keeps the number
            // small: "12345" gives 1234, and the largest possible result is 9989.
            for (; is_digit(recomp::mem_bu(rdram, s)); s++)
                if (width < 999) width = width * 10 + (recomp::mem_bu(rdram, s) - '0');
        }
        // -1 means that no precision was given, which differs from 0. Integers then print at least
        // one digit, floating values use 6, and strings are not cut. A point without digits gives
        // 0, and a negative star value acts like -1.
        int32_t precision = -1;
        if (recomp::mem_bu(rdram, s) == '.') {
            s++;
            if (recomp::mem_bu(rdram, s) == '*') {
                precision = (int32_t)next_word(rdram, list_var);
                s++;
            } else {
                for (precision = 0; is_digit(recomp::mem_bu(rdram, s)); s++)
                    if (precision < 999) precision = precision * 10 + (recomp::mem_bu(rdram, s) - '0');
            }
        }
        uint8_t qualifier = 0;
        uint8_t q = recomp::mem_bu(rdram, s);
        for (uint32_t i = 0; q != 0 && recomp::mem_bu(rdram, qualifier_chars + i) != 0; i++) {
            if (recomp::mem_bu(rdram, qualifier_chars + i) == q) {
                qualifier = q;
                s++;
                break;
            }
        }
        // Two l characters become 'L', the one qualifier for which the integer conversions read a
        // 64-bit pair. A single l still reads one word.
        if (qualifier == 'l' && recomp::mem_bu(rdram, s) == 'l') {
            qualifier = 'L';
            s++;
        }
        uint8_t code = recomp::mem_bu(rdram, s);
        if (code == 0) return finish();

        // The converter gets these four values through the record, so they must be stored before
        // the call. It clears the six length counters itself.
        recomp::set(rdram, f.a, print_field::flags, flags);
        f.set(print_field::width, width);
        f.set(print_field::precision, precision);
        recomp::set(rdram, f.a, print_field::qualifier, qualifier);
        recomp::call(rdram, ctx, static_1_800A92B0, f.a, (uint32_t)code, list_var, prefix);

        // The counters follow the output order: prefix, zeros, text, zeros, rest of the text,
        // zeros. For "%08.2f" and -3.5 they are 1, 3, 3, 1, 0, 0, which prints "-", "000", "3.5"
        // and "0", giving "-0003.50".
        int32_t n0 = f.get(print_field::n0), nz0 = f.get(print_field::nz0), n1 = f.get(print_field::n1),
                nz1 = f.get(print_field::nz1), n2 = f.get(print_field::n2), nz2 = f.get(print_field::nz2);
        int32_t spaces = f.get(print_field::width) - (n0 + nz0 + n1 + nz1 + n2 + nz2);
        bool left = (f.flags() & flag_minus) != 0;
        GameAddr text = f.text();
        // The spaces go before the prefix or after the last zeros, depending on flag_minus. The n2
        // bytes directly follow the n1 bytes in the text; the nz1 zeros come between them only in
        // the output. The first refused piece ends the whole run.
        if (!(left || pad(pad_spaces, spaces)) || !put(prefix, n0) || !pad(pad_zeros, nz0) || !put(text, n1) ||
            !pad(pad_zeros, nz1) || !put(text + (uint32_t)n1, n2) || !pad(pad_zeros, nz2) ||
            !(!left || pad(pad_spaces, spaces)))
            return finish();
        s++;
    }
}

// One conversion: reads its argument and fills the field record.
GAME_FUNC(0x800A92B0, static_1_800A92B0) {
    auto [fa, code_word, list_var, prefix] = recomp::args<GameAddr, uint32_t, GameAddr, GameAddr>(rdram, ctx);
    const Field f{rdram, fa};
    const uint8_t code = (uint8_t)code_word;
    // The record is reused for every conversion in the format, so counts left from the previous
    // one would print its parts again. The running character count is not touched.
    for (auto counter :
         {print_field::n0, print_field::nz0, print_field::n1, print_field::nz1, print_field::n2, print_field::nz2})
        f.set(counter, 0);
    const uint8_t qual = f.qualifier();
    auto put_prefix = [&](uint8_t c) {
        recomp::store_b(rdram, prefix + (uint32_t)f.get(print_field::n0), c);
        f.add(print_field::n0, 1);
    };
    // Call this after the prefix is complete: it takes the current n0, and a prefix byte added
    // later would overwrite the first digit.
    auto digits_here = [&] { f.set_text(prefix + (uint32_t)f.get(print_field::n0)); };

    switch (code) {
    case 'c':
        // The character travels as a prefix of length 1, so a 0 byte is written and counted like
        // any other.
        put_prefix((uint8_t)next_word(rdram, list_var));
        break;
    case 'd':
    case 'i': {
        int64_t v = qual == 'L' ? (int64_t)next_pair(rdram, list_var) : (int64_t)(int32_t)next_word(rdram, list_var);
        // Keeps the low 16 bits and extends their sign: 0x18000 becomes -32768. The sign prefix is
        // chosen after this step, from the narrowed value.
        if (qual == 'h') v = (int16_t)v;
        f.set_value((uint64_t)v);
        sign_prefix(f, prefix, v < 0);
        digits_here();
        recomp::call(rdram, ctx, _Litob, fa, (uint32_t)code);
        break;
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
        // A word is extended with zeros here, so 0xFFFFFFFF prints as 4294967295 under %u.
        uint64_t v = qual == 'L' ? next_pair(rdram, list_var) : (uint64_t)next_word(rdram, list_var);
        if (qual == 'h') v = (uint16_t)v;
        f.set_value(v);
        if (f.flags() & flag_hash) {
            put_prefix('0');
            if (code == 'x' || code == 'X') put_prefix(code);
        }
        digits_here();
        recomp::call(rdram, ctx, _Litob, fa, (uint32_t)code);
        break;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': {
        uint64_t bits = next_pair(rdram, list_var);
        f.set_value(bits);
        // The sign comes from the top bit and not from a comparison, so -0.0 gets its minus too.
        // _Ldtob then works on the magnitude.
        sign_prefix(f, prefix, (bits >> 63) != 0);
        digits_here();
        recomp::call(rdram, ctx, _Ldtob, fa, (uint32_t)code);
        break;
    }
    case 'n': {
        GameAddr p = next_word(rdram, list_var);
        // The literal text and fields before this conversion have already been sent, so count
        // covers them. The field's own length counters stay 0.
        int32_t count = f.get(print_field::count);
        if (qual == 'h') recomp::store_h(rdram, p, (uint16_t)count);
        else if (qual == 'L') recomp::store_d(rdram, p, (uint32_t)count);
        else recomp::store_w(rdram, p, (uint32_t)count);
        break;
    }
    case 'p':
        f.set_value((uint64_t)(int64_t)(int32_t)next_word(rdram, list_var));
        digits_here();
        recomp::call(rdram, ctx, _Litob, fa, (uint32_t)'x');
        break;
    case 's': {
        GameAddr str = next_word(rdram, list_var);
        f.set_text(str);
        // The full length is measured before the precision cuts it, so the string must end in a 0
        // byte even when a precision is given.
        int32_t n = recomp::call(rdram, ctx, strlen_recomp, str);
        int32_t prec = f.get(print_field::precision);
        if (prec >= 0 && prec < n) n = prec;
        f.set(print_field::n1, n);
        break;
    }
    default: // '%' and any other character stand for themselves
        // No argument is consumed here, so the arguments for later conversions keep their places.
        put_prefix(code);
        break;
    }
}

// Integer digits, at most 24, with precision zeros and the zero fill.
HOST_FUNC(_Litob) {
    auto [fa, code_word] = recomp::args<GameAddr, uint32_t>(rdram, ctx);
    const Field f{rdram, fa};
    const uint8_t code = (uint8_t)code_word;
    GameAddr digits = code == 'X' ? digits_upper : digits_lower;
    uint64_t base = code == 'o' ? 8 : (code == 'x' || code == 'X') ? 16 : 10;
    uint64_t v = f.value();
    // Negating as unsigned also works for the lowest 64-bit value, whose magnitude 2^63 has no
    // signed form. The minus sign is already in the prefix.
    if ((code == 'd' || code == 'i') && (int64_t)v < 0) v = 0 - v;
    int32_t precision = f.get(print_field::precision);
    uint8_t buf[24];
    // Digits come out lowest first, so the buffer fills from its end. The longest case, 64 bits in
    // octal, needs 22 digits and fits.
    int i = 24;
    // Writes one digit even for the value 0, giving "0", except that 0 with precision 0 prints no
    // digits at all.
    if (v != 0 || precision != 0) buf[--i] = recomp::mem_bu(rdram, digits + (uint32_t)(v % base));
    v /= base;
    while (v > 0 && i > 0) {
        buf[--i] = recomp::mem_bu(rdram, digits + (uint32_t)(v % base));
        v /= base;
    }
    f.set_value(v);
    int32_t n1 = 24 - i;
    recomp::copy_to_game(rdram, f.text(), buf + i, (size_t)n1);
    f.set(print_field::n1, n1);
    // "%.5d" of 42 has n1 2 and nz0 3, giving "00042".
    if (n1 < precision) f.set(print_field::nz0, precision - n1);
    // An explicit precision or flag_minus turns the zero fill off. "%06d" of -42 gets 6 - 1 - 0 -
    // 2 = 3 zeros, which stand after the sign: "-00042".
    if (precision < 0 && (f.flags() & (flag_minus | flag_zero)) == flag_zero) {
        int32_t fill = f.get(print_field::width) - f.get(print_field::n0) - f.get(print_field::nz0) - n1;
        if (fill > 0) f.add(print_field::nz0, fill);
    }
}

// Floating digits: the value is scaled by powers of ten into the range of
// eight-digit groups, up to 19 significant digits are generated and the
// string is rounded at the requested length, then laid out.
HOST_FUNC(_Ldtob) {
    auto [fa, code_word] = recomp::args<GameAddr, uint32_t>(rdram, ctx);
    const Field f{rdram, fa};
    const uint8_t code = (uint8_t)code_word;
    int32_t precision = f.get(print_field::precision);
    if (precision < 0) precision = 6;
    else if (precision == 0 && (code == 'g' || code == 'G')) precision = 1;
    // Stored back because the layout step reads the precision from the record again.
    f.set(print_field::precision, precision);

    double v = std::bit_cast<double>(f.value());
    // Returning here skips the layout and its zero fill, so these texts are padded with spaces
    // even under the zero flag. A sign prefix is kept.
    if (std::isnan(v) || std::isinf(v)) {
        copy_game(rdram, f.text(), std::isnan(v) ? nan_text : inf_text, 3);
        f.set(print_field::n1, 3);
        return;
    }
    // Digits in a buffer on the stack: a leading '0' for the carry, then up
    // to three groups of eight.
    recomp::StackFrame frame(rdram, ctx, 40);
    const GameAddr buf = frame.addr();
    GameAddr p = buf + 1;
    int32_t nsig = 0, xexp = 0;
    if (v != 0.0) {
        if (v < 0) v = -v;
        int binary_exponent;
        std::frexp(v, &binary_exponent);
        // Estimates the decimal exponent with log10(2), about 0.30103, then takes 4 off. For
        // 1234.5 the binary exponent is 11, giving 3 - 4 = -1. The next step scales by 10^4 to
        // 12345000, which fits one group of eight digits.
        xexp = (int32_t)(int16_t)binary_exponent * 30103 / 100000 - 4;
        if (xexp < 0) {
            // Rounds the scale up to a multiple of 4; the set bits of n then select the table's
            // powers 1, 2, 4, 8 and so on.
            int32_t n = (3 - xexp) & ~3;
            xexp = -n;
            for (uint32_t i = 0; n > 0; n >>= 1, i++)
                if (n & 1) v *= recomp::mem_d(rdram, powers_of_ten + 8u * i);
        } else if (xexp > 0) {
            double factor = 1.0;
            xexp &= ~3;
            for (int32_t n = xexp, i = 0; n > 0; n >>= 1, i++)
                if (n & 1) factor *= recomp::mem_d(rdram, powers_of_ten + 8u * (uint32_t)i);
            v /= factor;
        }
        // The number of digits to generate, with a margin for leading zeros. It can be negative
        // for a tiny value under %f: no group is made then, and the layout prints zeros.
        int32_t gen = precision + (code == 'f' ? xexp + 10 : 6);
        if (gen > 19) gen = 19;
        recomp::store_b(rdram, buf, '0');
        GameAddr q = buf + 1;
        const double group = recomp::mem_d(rdram, ten_to_eighth);
        // Each pass takes the integer part as eight digits and scales the remainder up for the
        // next pass. With the cap of 19 there are at most three passes. An exact value ends early,
        // and the zeros it lacks are counted by the layout.
        while (gen > 0 && v > 0) {
            int32_t lo = (int32_t)v;
            gen -= 8;
            if (gen > 0) v = (v - (double)lo) * group;
            for (int j = 7; j >= 0; j--) {
                recomp::store_b(rdram, q + (uint32_t)j, (uint8_t)('0' + lo % 10));
                lo /= 10;
            }
            q += 8;
        }
        int32_t generated = (int32_t)(q - (buf + 1));
        // The first of the eight digits stands for 10^7, and each leading zero skipped lowers the
        // exponent by one. 1234.5 was scaled by 10^4, so it gets -4 + 7 = 3.
        xexp += 7;
        for (; generated > 0 && recomp::mem_bu(rdram, p) == '0'; p++) {
            generated--;
            xexp--;
        }
        // For %f the kept digits are the integer digits plus the precision, for %e one plus the
        // precision, and for %g the precision itself.
        nsig = precision + (code == 'f' ? xexp + 1 : (code == 'e' || code == 'E') ? 1 : 0);
        if (generated < nsig) nsig = generated;
        if (nsig == 0 && generated > 0 && recomp::mem_bu(rdram, p) >= '5') {
            // Nothing is kept but the first dropped digit rounds up: one
            // digit 1 a place higher.
            p--;
            recomp::store_b(rdram, p, '1');
            nsig = 1;
            xexp++;
        } else if (nsig > 0) {
            // When rounding up, trailing nines are dropped and the digit before them is raised;
            // otherwise trailing zeros are dropped. The scan ends because the byte before p is '0'
            // and the first digit is not. "%.0f" of 9.75 drops the 9, raises the byte before it to
            // 1 and becomes 10.
            uint8_t drop = (nsig < generated && recomp::mem_bu(rdram, p + (uint32_t)nsig) >= '5') ? '9' : '0';
            int32_t n2 = nsig;
            while (recomp::mem_bu(rdram, p + (uint32_t)(--n2)) == drop) nsig--;
            if (drop == '9') recomp::store_b(rdram, p + (uint32_t)n2, recomp::mem_bu(rdram, p + (uint32_t)n2) + 1);
            if (n2 < 0) {
                p--;
                nsig++;
                xexp++;
            }
        }
    }
    recomp::call(rdram, ctx, static_1_800AF2E0, fa, (uint32_t)code, p, nsig, xexp);
}

// The f, e and g layouts of nsig significant digits at p with decimal
// exponent xexp.
GAME_FUNC(0x800AF2E0, static_1_800AF2E0) {
    auto [fa, code_word, digits, nsig_word, xexp_word] =
        recomp::args<GameAddr, uint32_t, GameAddr, int32_t, int32_t>(rdram, ctx);
    const Field f{rdram, fa};
    uint8_t code = (uint8_t)code_word;
    GameAddr p = digits;
    int32_t nsig = (int16_t)nsig_word, xexp = (int16_t)xexp_word;
    const bool hash = (f.flags() & flag_hash) != 0;
    // Covers the value zero and values too small for the precision; both print from a single zero
    // digit.
    if (nsig <= 0) {
        nsig = 1;
        p = zero_digit;
    }
    int32_t prec = f.get(print_field::precision);
    const GameAddr text = f.text();
    auto copy_digits = [&](GameAddr from, int32_t n) {
        copy_game(rdram, text + (uint32_t)f.get(print_field::n1), from, (uint32_t)n);
    };
    // With precision 6, %g uses the plain layout for exponents -4 to 5, so 100000 stays plain and
    // 1000000 takes the exponent form.
    if (code == 'f' || ((code == 'g' || code == 'G') && xexp >= -4 && xexp < prec)) {
        if (code != 'f') {
            // For %g the precision counts significant digits; this turns it into digits after the
            // point. 1234.5 has nsig 5 and xexp 3, leaving 5 - 4 = 1.
            if (!hash && nsig < prec) prec = nsig;
            prec -= xexp + 1;
            if (prec < 0) prec = 0;
        }
        if (xexp < 0) {
            f.put_text('0');
            if (prec > 0 || hash) f.put_text('.');
            // -xexp - 1 zeros between the point and the first digit.
            if (prec < -xexp - 1) xexp = -prec - 1;
            f.set(print_field::nz1, -xexp - 1);
            prec -= -xexp - 1;
            if (prec < nsig) nsig = prec;
            // The digits are stored directly after "0." but counted in n2, so the nz1 zeros are
            // printed between them. "%.4f" of 0.00123 is "0.", two zeros and "12".
            copy_digits(p, nsig);
            f.set(print_field::n2, nsig);
            f.set(print_field::nz2, prec - nsig);
        } else if (nsig < xexp + 1) {
            copy_digits(p, nsig);
            f.add(print_field::n1, nsig);
            // Integer places beyond the known digits become zeros: 1e20 has the digit 1 and nz1
            // 20.
            f.set(print_field::nz1, xexp - nsig + 1);
            if (prec > 0 || hash) {
                // Counted in n2 and not in n1, because the point has to follow the nz1 zeros.
                recomp::store_b(rdram, text + (uint32_t)f.get(print_field::n1), '.');
                f.add(print_field::n2, 1);
            }
            f.set(print_field::nz2, prec);
        } else {
            copy_digits(p, xexp + 1);
            f.add(print_field::n1, xexp + 1);
            nsig -= xexp + 1;
            if (prec > 0 || hash) f.put_text('.');
            if (prec < nsig) nsig = prec;
            copy_digits(p + (uint32_t)(xexp + 1), nsig);
            f.add(print_field::n1, nsig);
            f.set(print_field::nz1, prec - nsig);
        }
    } else {
        if (code == 'g' || code == 'G') {
            if (nsig < prec) prec = nsig;
            // One of the significant digits stands before the point.
            if (--prec < 0) prec = 0;
            code = code == 'g' ? 'e' : 'E';
        }
        f.put_text(recomp::mem_bu(rdram, p));
        p++;
        if (prec > 0 || hash) f.put_text('.');
        if (prec > 0) {
            if (prec < --nsig) nsig = prec;
            copy_digits(p, nsig);
            f.add(print_field::n1, nsig);
            f.set(print_field::nz1, prec - nsig);
        }
        // The exponent is stored right after the mantissa but counted in n2, so that missing
        // mantissa zeros are printed before it.
        GameAddr e = text + (uint32_t)f.get(print_field::n1), e0 = e;
        auto put = [&](uint8_t c) { recomp::store_b(rdram, e++, c); };
        put(code);
        if (xexp >= 0) put('+');
        else {
            put('-');
            xexp = -xexp;
        }
        if (xexp >= 100) {
            if (xexp >= 1000) {
                put((uint8_t)('0' + xexp / 1000));
                xexp %= 1000;
            }
            put((uint8_t)('0' + xexp / 100));
            xexp %= 100;
        }
        put((uint8_t)('0' + xexp / 10));
        put((uint8_t)('0' + xexp % 10));
        f.set(print_field::n2, (int32_t)(e - e0));
    }
    f.set(print_field::precision, prec);
    // Unlike in _Litob, a precision does not turn the zero fill off here. nz0 is still 0 at this
    // point, so it is assigned and not added to.
    if ((f.flags() & (flag_minus | flag_zero)) == flag_zero) {
        int32_t n = f.get(print_field::n0) + f.get(print_field::n1) + f.get(print_field::nz1) + f.get(print_field::n2) +
                    f.get(print_field::nz2);
        if (n < f.get(print_field::width)) f.set(print_field::nz0, f.get(print_field::width) - n);
    }
}

// Accepts the call and discards the text; neither the arguments nor game memory are read.
HOST_FUNC(osSyncPrintf) {
    (void)rdram;
    (void)ctx;
}
