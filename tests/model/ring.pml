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
 * Checked: a receiver never gets a torn record (both payload words from one message), never
 * gets a message twice or out of its sender's order, and, unless it was dropped or lapped, gets
 * every message; a receiver is never dropped for a slot behind its cursor once it has looked back
 * (its mark there would stay for good); no sender or receiver is left stuck. The ring is
 * shrunk to NS slots and the 32-bit index to W values (starting near the wrap), with every
 * comparison done modulo W as the code does modulo 2^32.
 *
 * Compile-time settings: SENDERS (2 or 3), MSGS (messages per sender), FORCE (1: senders may
 * not wait and drop receivers).
 *
 * Not modelled: S9 (the chunk of the message, which the hook prepares before S10), the note
 * a receiver makes of a chunk it holds between R3 and R4 (its own memory, not the ring), processes
 * that die (their slots are skipped or taken over, ring.cc R2 and S5), the notes of which
 * process holds a receiver bit (channel.cc's owner_table, beside the ring), the waiter (a reader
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
#define ALL 3         /* both receiver bits */

/* Commit word values. READ(x): read by all (x = index + NS) or never written (0, with a zero
 * read state); COMMITTED(x); WRITING(s, x): sender s is writing index x. */
#define READ(x) (x)
#define COMMITTED(x) (16 + (x))
#define WRITING(s, x) (32 + 16 * (s) + (x))
#define IS_WRITING(c) ((c) >= 32)
#define MOD(x) (((x) + W) % W)

byte mask = ALL;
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
#define BEHIND(id, bits, x) (((bits) & (1 << (id))) && settled[id] && \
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

/* Uses the caller's rb, ri and discard's variables. */
inline retire(bits) {
  epoch++;
  rb = 1;
  do
  :: rb > ALL -> break
  :: else ->
     if
     :: (bits & rb) != 0 ->
        atomic { cleaning = cleaning | rb; mask = mask & ~rb }
        ri = 0;
        do :: ri < NS -> discard(ri, rb); ri++ :: else -> break od;
        cleaning = cleaning & ~rb
     :: else -> skip
     fi;
     rb = rb * 2
  od
}

proctype Sender(byte me) {
  byte seq = 1;
  byte cc; byte w; byte c; byte b; byte n; byte e; byte slot; byte pending; bool ok;
  byte rb; byte ri; byte dc; byte db; byte dn; bool dok;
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
              rb = 0; ri = 0; dc = 0; db = 0; dn = 0; dok = 0 }
  od;
  senders_done++
}

proctype Reader(byte id) {
  byte own = 1 << id;
  byte cursor = START;
  byte r; byte slot; byte c1; byte a; byte b2; byte rb; byte rc; byte ahead; byte s; byte q;
  byte seen; bool ok; byte k; byte db; byte dn; bool dok;
  do
  :: r = cursor; slot = r % NS;                   /* R1 */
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
           if :: ahead > NS && ahead < W / 2 -> goto dropped :: else -> skip fi
        fi;
        /* empty: wait for the ring to move (the waiter) */
        seen = widx;
end_wait:
        (widx != seen || commit[slot] != c1 || (mask & own) == 0);
        goto next
     :: else -> skip
     fi;
     a = p1[slot];                                /* R3 */
     b2 = p2[slot];
     if :: commit[slot] != c1 -> goto dropped :: else -> skip fi;
     do                                           /* R4 */
     :: atomic { rb = rs_bits[slot]; rc = rs_cnt[slot] }
        if
        :: commit[slot] != c1 || (rb & own) == 0 -> goto dropped
        :: else -> skip
        fi;
        atomic {
          if :: rs_bits[slot] == rb && rs_cnt[slot] == rc ->
                  rs_bits[slot] = rb & ~own; rs_cnt[slot] = (rc + 1) % 4; ok = 1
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
dropped:
     dropped_once[id] = true;
     /* rejoin: keep the bit when still in the mask, else take a free one */
     if
     :: (mask & own) != 0 -> skip
     :: else ->
        atomic { ((mask | cleaning) & own) == 0 -> mask = mask | own }
     fi;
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
              seen = 0; ok = 0; k = 0; db = 0; dn = 0; dok = 0 }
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
    i = 0;
    do :: i < SENDERS -> run Sender(i); i++ :: else -> break od;
    run Reader(0);
    run Reader(1);
    run Check()
  }
}
