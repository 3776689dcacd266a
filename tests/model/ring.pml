/* The broadcast ring's push and pop steps (common/ipc/shm/ring.cc), for the Spin model
 * checker. Labels S1..S10 and R1..R5 are the steps of ring_push and ring_pop; retire() is
 * retire_bit of channel.cc (a sender that may not wait drops the receivers that keep the
 * oldest slot full, with their marks everywhere); rejoin() is channel.cc's rejoin/join, with
 * the look back at the slots before the new cursor (ring_look_back).
 *
 * A slot's read state carries the epoch it was written in; retire() moves the epoch first, as
 * write_slot does, and a mark in a slot of an earlier epoch holds up no sender (S5): a receiver
 * still a whole ring behind after a drop is overwritten (lapped) and joins again.
 *
 * Receiver places (membership.cc): each bit has a note (the reader that took it, and the epoch
 * it was last known to be so); retire() clears the notes of the bits it drops, then marks its
 * epoch as one of ours (our_steps). A reader that finds the epoch moved past its note, or its
 * note cleared, reads on only once it has confirmed its place (confirm_place: bit in the mask, note untouched, and
 * every epoch since its note one of ours done, or the ring as an undropped reader finds it);
 * a dropped reader (its bit gone from the mask or from the message at its cursor) takes the
 * lowest free bit, never keeping the old one, which another reader may have taken by then; a
 * lapped one keeps its bit only when its place is confirmed by the notes.
 *
 * Checked: a receiver never gets a torn record (both payload words from one message), never
 * gets a message twice or out of its sender's order, and, unless it was dropped or lapped, gets
 * every message; a receiver is never dropped for a slot behind its cursor once it has looked back
 * (its mark there would stay for good); no reader reads with a bit that the other reader holds;
 * no sender or receiver is left stuck. The ring is
 * shrunk to NS slots and the 32-bit index to W values (starting near the wrap), with every
 * comparison done modulo W as the code does modulo 2^32.
 *
 * Compile-time settings: SENDERS (2 or 3), MSGS (messages per sender), FORCE (1: senders may
 * not wait and drop receivers).
 *
 * Not modelled: S9 (the chunk of the message, which the hook prepares before S10), the note
 * a receiver makes of a chunk it holds between R3 and R4 (its own memory, not the ring), processes
 * that die (their slots are skipped or taken over, ring.cc R2 and S5), senders and receivers of
 * another make (their force pushes move the epoch without marking it ours), leaving, the waiter (a reader
 * with nothing to read waits for the ring to change; a sender that finds the slot full or
 * busy tries again).
 */
#ifndef SENDERS
#define SENDERS 2
#endif
#ifndef MSGS
#define MSGS 2
#endif
#ifndef FORCE
#define FORCE 0
#endif
#define READERS 2
#define NS 2          /* slots */
#define W 16          /* index values: the index wraps from W-1 to 0 */
#define START 13      /* first write index: the run crosses the wrap */
#define ALL 3         /* the readers' first bits */
#define BITS 7        /* the places: a dropped reader may leave its old bit behind (see rejoin) */
#define NOBODY 9

/* Commit word values. READ(x): read by all (x = index + NS) or never written (0, with a zero
 * read state); COMMITTED(x); WRITING(s, x): sender s is writing index x. */
#define READ(x) (x)
#define COMMITTED(x) (16 + (x))
#define WRITING(s, x) (32 + 16 * (s) + (x))
#define IS_WRITING(c) ((c) >= 32)
#define MOD(x) (((x) + W) % W)

byte mask = ALL;
byte note_who[5];       /* by bit value 1, 2, 4: the reader that took it; NOBODY when none */
byte note_ep[5];
bool our_steps[16];     /* epochs whose retire (ours) is done; the epoch never comes round
                         * here, so a mark is always of this round (the code stamps each with a
                         * count that a receiver compares with the one at its note) */
byte holder[5];         /* by bit value: the reader that took it last (the check on sharing) */
byte rown[READERS];     /* each reader's bit, for the check that no two share one */
byte cleaning = 0;
byte epoch = 0;         /* the epoch word's top byte: moved before receivers are dropped */
byte widx = START;
byte commit[NS];
byte rs_bits[NS];
byte rs_cnt[NS];
byte rs_ep[NS];         /* the epoch a slot was written in (its read state's top byte) */
byte p1[NS];            /* the two payload words of a slot */
byte p2[NS];
byte senders_done = 0;

byte rcur[READERS];                /* each receiver's cursor, for the check on drops */
bool settled[READERS];             /* false from a rejoin until its look back is done */
byte got[READERS];                 /* messages delivered */
byte last[READERS * SENDERS];      /* last sequence per reader and sender (0: none) */
bool dropped_once[READERS];

/* Receiver id's mark is in `bits` of a message of index x that is behind its cursor, although
 * it has looked back since it last joined. */
#define BEHIND(id, bits, x) (((bits) & rown[id]) && settled[id] && \
                             MOD(rcur[id] - (x)) > 0 && MOD(rcur[id] - (x)) <= W / 2)

inline cas_commit(i, expected, value, ok) {
  atomic { if :: commit[i] == expected -> commit[i] = value; ok = 1 :: else -> ok = 0 fi }
}

/* clear_reader of ring.cc: clears bit bb from slot i while its commit word is dc (a committed
 * message); the last reader marks the slot read. Uses the caller's db, dn, dok. */
inline clear_bit(i, bb, dc) {
  do
  :: atomic { db = rs_bits[i]; dn = rs_cnt[i] }   /* one 64-bit read state */
     if
     :: commit[i] != dc || (db & bb) == 0 -> break
     :: else ->
        atomic {
          if :: rs_bits[i] == db && rs_cnt[i] == dn ->
                  rs_bits[i] = db & ~bb; rs_cnt[i] = (dn + 1) % 4; dok = 1
             :: else -> dok = 0 fi
        }
        if
        ::  dok -> if :: (db & ~bb) == 0 -> cas_commit(i, dc, READ(MOD(dc - 16 + NS)), dok)
                     :: else -> skip fi; break
        :: else -> skip
        fi
     fi
  od
}

/* ring_discard + clear_message of a slot for bit bb (a receiver being retired). Uses the
 * caller's dc, db, dn, dok. */
inline discard(i, bb) {
  dc = commit[i];
  if
  :: dc >= 16 && dc < 32 -> clear_bit(i, bb, dc)
  :: else -> skip
  fi
}

/* Uses the caller's rb, ri, re and discard's variables. */
inline retire(bits) {
  atomic { epoch++; re = epoch; assert(epoch < 16) }
  rb = 1;
  do
  :: rb > BITS -> break
  :: else ->
     if
     :: (bits & rb) != 0 ->
        atomic { cleaning = cleaning | rb; mask = mask & ~rb }
        ri = 0;
        do :: ri < NS -> discard(ri, rb); ri++ :: else -> break od;
        atomic { note_who[rb] = NOBODY; cleaning = cleaning & ~rb }
     :: else -> skip
     fi;
     rb = rb * 2
  od;
  our_steps[re] = true
}

proctype Sender(byte me) {
  byte seq = 1;
  byte cc; byte w; byte c; byte b; byte n; byte e; byte slot; byte pending; bool ok;
  byte rb; byte ri; byte re; byte dc; byte db; byte dn; bool dok;
  do
  :: seq > MSGS -> break
  :: else ->
push:
     cc = mask;                                   /* S1 */
     if :: cc == 0 -> seq++; goto push_done :: else -> skip fi;
     w = widx;                                    /* S2 */
     slot = w % NS;
     c = commit[slot];                            /* S3 */
     atomic { b = rs_bits[slot]; n = rs_cnt[slot]; e = rs_ep[slot] }
     if :: widx != w -> goto push :: else -> skip fi;         /* S4 */
     if                                           /* S5 */
     :: c == READ(w) || (c == 0 && b == 0 && n == 0) -> skip
     :: c == COMMITTED(MOD(w - NS)) ->
        /* marks of an earlier epoch hold up nobody */
        if :: e == epoch -> pending = b & cc :: else -> pending = 0 fi;
        /* a receiver that looked back never keeps a mark behind its cursor */
        atomic {
          assert(commit[slot] != c ||
                 !(BEHIND(0, rs_bits[slot], MOD(w - NS)) || BEHIND(1, rs_bits[slot], MOD(w - NS))))
        }
        if
        :: pending != 0 ->
#if FORCE
           retire(pending);
#endif
           goto push
        :: else -> skip
        fi
     :: IS_WRITING(c) -> goto push                /* busy: its writer finishes */
     :: else -> assert(false)                     /* no step leaves a slot like this */
     fi;
     cas_commit(slot, c, WRITING(me, w), ok);     /* S6 */
     if :: !ok -> goto push :: else -> skip fi;
     atomic {                                     /* S7 */
       if :: widx == w -> widx = MOD(w + 1); ok = 1 :: else -> ok = 0 fi
     }
     if
     :: !ok -> cas_commit(slot, WRITING(me, w), c, ok); goto push   /* a stale index: undo */
     :: else -> skip
     fi;
     do                                           /* S8 */
     :: cc = mask;
        e = epoch;
        atomic { b = rs_bits[slot]; n = rs_cnt[slot] }
        atomic {
          if :: rs_bits[slot] == b && rs_cnt[slot] == n ->
                  rs_bits[slot] = cc; rs_cnt[slot] = (n + 1) % 4; rs_ep[slot] = e; ok = 1
             :: else -> ok = 0 fi
        }
        if :: ok -> break :: else -> skip fi
     od;
     p1[slot] = me * 16 + seq;                    /* S10: the record, word by word */
     p2[slot] = me * 16 + seq;
     commit[slot] = COMMITTED(w);
     seq++;
push_done:
     skip;
     /* temporaries forgotten between messages: fewer distinct states to search */
     d_step { cc = 0; w = 0; c = 0; b = 0; n = 0; e = 0; slot = 0; pending = 0; ok = 0;
              rb = 0; ri = 0; re = 0; dc = 0; db = 0; dn = 0; dok = 0 }
  od;
  senders_done++
}

/* Reader's confirm_place (membership.cc): whether the reader's place is still its own, by the
 * notes (bit in the mask, note untouched, every epoch since the note one of ours done) or, when
 * `by_ring`, by the ring (ring_holds_unread: every message from the cursor still waiting for
 * it, and one of the current epoch when it is a whole ring behind). Uses the reader's ok, ce,
 * k, slot, c1, rb, dok. */
inline holds_place(by_ring) {
  ce = epoch;
  ok = ((mask & own) != 0 && note_who[own] == id && note_ep[own] == nep);
  k = MOD(nep + 1);
  do
  :: !ok || k == MOD(ce + 1) -> break
  :: else -> ok = our_steps[k]; k = MOD(k + 1)
  od;
  if
  :: !ok && by_ring && (mask & own) != 0 && note_who[own] == id && note_ep[own] == nep ->
     seen = widx; ok = (MOD(seen - cursor) <= NS); dok = false; k = cursor;
     do
     :: !ok || k == seen -> break
     :: else ->
        slot = k % NS; c1 = commit[slot];
        if
        :: IS_WRITING(c1) && c1 % 16 == k -> skip
        :: else ->
           atomic { rb = rs_bits[slot]; dok = dok || rs_ep[slot] == epoch };
           ok = (c1 == COMMITTED(k) && (rb & own) != 0)
        fi;
        k = MOD(k + 1)
     od;
     ok = ok && (MOD(seen - cursor) < NS || dok)
  :: else -> skip
  fi
}

proctype Reader(byte id) {
  byte own = 1 << id;
  byte nep = 0;          /* the epoch this reader's note names */
  byte cursor = START;
  byte r; byte slot; byte c1; byte a; byte b2; byte rb; byte rc; byte ahead; byte s; byte q;
  byte seen; bool ok; byte k; byte db; byte dn; bool dok; byte ce; byte nb;
  do
  :: /* a force push ran since the note: no reading on before the place is confirmed */
     if
     :: epoch != nep || note_who[own] != id || note_ep[own] != nep ->
        holds_place(true);
        if
        :: ok -> atomic {
                   if :: note_who[own] == id && note_ep[own] == nep -> note_ep[own] = ce; nep = ce
                      :: else -> ok = false fi
                 };
                 ok = ok && (mask & own) != 0   /* a drop under way takes the mask bit first */
        :: else -> skip
        fi;
        if :: !ok -> goto dropped :: else -> skip fi
     :: else -> skip
     fi;
     r = cursor; slot = r % NS;                   /* R1 */
     c1 = commit[slot];
     if
     :: c1 != COMMITTED(r) ->                     /* R2 */
        if
        :: (mask & own) == 0 -> goto dropped
        :: else -> skip
        fi;
        /* the usual empty states leave the write index alone; others may mean lapped */
        if
        :: c1 == READ(r) || c1 == 0 || c1 == COMMITTED(MOD(r - NS)) ||
           (IS_WRITING(c1) && (c1 % 16) != r) -> skip
        :: else ->
           ahead = MOD(widx - r);
           if :: ahead > NS && ahead < W / 2 -> goto lapped :: else -> skip fi
        fi;
        /* empty: wait for the ring to move (the waiter) */
        seen = widx;
end_wait:
        (widx != seen || commit[slot] != c1 || (mask & own) == 0 || epoch != nep);
        goto next
     :: else -> skip
     fi;
     a = p1[slot];                                /* R3 */
     b2 = p2[slot];
     if :: commit[slot] != c1 -> goto lapped :: else -> skip fi;
     /* the pop hook: a place changed since the check above is confirmed first (the message may
      * have been written after a drop gave its bit to the other reader) */
     if
     :: epoch != nep || note_who[own] != id || note_ep[own] != nep -> goto next
     :: else -> skip
     fi;
     do                                           /* R4 */
     :: atomic { rb = rs_bits[slot]; rc = rs_cnt[slot] }
        if
        :: commit[slot] != c1 -> goto lapped
        :: (rb & own) == 0 -> goto dropped        /* its bit went: dropped since it took it */
        :: else -> skip
        fi;
        atomic {
          if :: rs_bits[slot] == rb && rs_cnt[slot] == rc ->
                  rs_bits[slot] = rb & ~own; rs_cnt[slot] = (rc + 1) % 4; ok = 1;
                  assert(holder[own] == id)       /* never a bit another reader took */
             :: else -> ok = 0 fi
        }
        if
        :: ok -> if :: (rb & ~own) == 0 -> cas_commit(slot, c1, READ(MOD(r + NS)), ok)
                    :: else -> skip fi; break
        :: else -> skip
        fi
     od;
     atomic { cursor = MOD(r + 1); rcur[id] = cursor }   /* R5 */
     d_step {                                     /* the checks, not a step of the code */
       assert(a == b2);                           /* never torn */
       s = a / 16; q = a % 16;
       assert(q > last[id * SENDERS + s]);        /* never twice, never out of order */
       assert(dropped_once[id] || q == last[id * SENDERS + s] + 1);  /* none missed */
       last[id * SENDERS + s] = q;
       got[id]++
     }
     goto next;
lapped:
     /* rejoin(lapped): keeps its bit only when the notes confirm its place */
     dropped_once[id] = true;
     holds_place(false);
     if :: ok -> goto restart :: else -> skip fi;
dropped:
     /* rejoin(dropped): the old bit may be another reader's by now and is left as it is; the
      * lowest place free (in the mask and not being given back) is taken, and noted */
     dropped_once[id] = true;
     ce = epoch;
end_full:
     atomic {
       ((mask | cleaning) & BITS) != BITS ->
       nb = 1;
       do :: ((mask | cleaning) & nb) != 0 -> nb = nb * 2 :: else -> break od;
       mask = mask | nb; own = nb; rown[id] = nb; holder[nb] = id;
       settled[id] = false    /* the check on marks behind the cursor waits for the look back */
     }
     atomic { note_who[own] = id; note_ep[own] = ce; nep = ce };
restart:
     atomic { cursor = widx; rcur[id] = cursor; settled[id] = false }
     /* look back: each slot before the cursor, once its writer is done, loses this receiver's
      * mark when it still holds the message of that index */
     k = 1;
     do
     :: k > NS -> break
     :: else ->
        r = MOD(cursor - k); slot = r % NS;
        (!IS_WRITING(commit[slot]) || commit[slot] % 16 != r);
        c1 = commit[slot];
        if
        :: c1 == COMMITTED(r) -> clear_bit(slot, own, c1)
        :: else -> skip
        fi;
        k++
     od;
     settled[id] = true;
next:
     skip;
     d_step { r = 0; slot = 0; c1 = 0; a = 0; b2 = 0; rb = 0; rc = 0; ahead = 0; s = 0; q = 0;
              seen = 0; ok = 0; k = 0; db = 0; dn = 0; dok = 0; ce = 0; nb = 0 }
  od
}

/* When everything has come to rest: receivers that were never dropped got every message. */
proctype Check() {
  byte i;
  (senders_done == SENDERS);
  timeout;
  i = 0;
  do
  :: i < READERS -> assert(dropped_once[i] || got[i] == SENDERS * MSGS); i++
  :: else -> break
  od
}

init {
  byte i;
  atomic {
    rcur[0] = START; rcur[1] = START; settled[0] = true; settled[1] = true;
    rown[0] = 1; rown[1] = 2; holder[1] = 0; holder[2] = 1; holder[4] = NOBODY;
    note_who[1] = 0; note_who[2] = 1; note_who[4] = NOBODY;
    i = 0;
    do :: i < SENDERS -> run Sender(i); i++ :: else -> break od;
    run Reader(0);
    run Reader(1);
    run Check()
  }
}
