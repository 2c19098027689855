#!/usr/bin/env python3
"""Writes a random guest program of the shapes where translated code's clock can part from the interpreter's.

Usage: random_blocks.py SEED OUT.S [--without KIND,...]

The program (MIPS assembly, `u32 random_blocks(u32 rounds)`) runs a loop of random blocks a few rounds: ALU words,
loads from slow devices (the BIOS ROM, a root counter, GPUSTAT) and from RAM, stores to RAM and to a root counter's
mode, multiplies and divides with their result reads, words that take a loaded register, forward branches, and calls
into three leaves (by JAL and through a register). The same seed always gives the same program. Kinds that can be
left out: rom, timer, gpustat, stimer (the root counter store), muldiv, branch, call, slotload (loads in delay slots).
"""
import argparse
import random

REGS = ['t2', 't3', 't4', 't5', 't7', 't8', 't9', 's0', 's1']  # s2 counts the rounds, t1/t6/s7 hold bases
LEAVES = 3


class Program:
    def __init__(self, seed, without):
        self.r = random.Random(seed)
        self.without = without
        self.lines = []
        self.labels = 0

    def put(self, text):
        self.lines.append('    ' + text)

    def label(self):
        self.labels += 1
        return 'L%d' % self.labels

    def reg(self, extra=()):
        return self.r.choice(REGS + list(extra))

    def alu(self):
        r = self.r
        op = r.choice(['addiu', 'addu', 'xor', 'or', 'sll', 'lui', 'slt', 'subu'])
        d, a, b = self.reg(), self.reg(['zero', 't0', 'v0']), self.reg(['zero'])
        if op == 'addiu':
            self.put('addiu $%s, $%s, %d' % (d, a, r.randint(-50, 50)))
        elif op == 'sll':
            self.put('sll $%s, $%s, %d' % (d, a, r.randint(0, 5)))
        elif op == 'lui':
            self.put('lui $%s, %d' % (d, r.randint(0, 100)))
        else:
            self.put('%s $%s, $%s, $%s' % (op, d, a, b))

    def load(self):
        kinds = [k for k in ['rom', 'timer', 'timer', 'gpustat', 'ram'] if k not in self.without] or ['ram']
        kind, d = self.r.choice(kinds), self.r.choice(['t0', 'v0', 't0'])
        if kind == 'rom':
            self.put('lw $%s, %d($t6)' % (d, 4 * self.r.randint(0, 8)))
        elif kind == 'timer':
            self.put('lw $%s, 0x1100($t1)' % d)
        elif kind == 'gpustat':
            self.put('lw $%s, 0x1814($t1)' % d)
        else:
            self.put('lw $%s, %d($s7)' % (d, 4 * self.r.randint(0, 8)))

    def store(self):
        if 'stimer' not in self.without and self.r.random() < 1 / 3:
            self.put('sh $zero, 0x1104($t1)')
        else:
            self.put('sw $%s, %d($s7)' % (self.reg(), 4 * self.r.randint(0, 8)))

    def muldiv(self):
        op = self.r.choice(['mult', 'multu', 'div', 'divu'])
        self.put('%s %s$%s, $%s' % (op, '$zero, ' if op.startswith('div') else '', self.reg(), self.reg()))

    def word(self):
        k = self.r.random()
        if k < 0.45:
            self.alu()
        elif k < 0.65:
            self.load()
        elif k < 0.75:
            self.store()
        elif k < 0.85:
            if 'muldiv' in self.without:
                return
            if k < 0.8:
                self.muldiv()
            else:
                self.put('%s $%s' % (self.r.choice(['mfhi', 'mflo']), self.reg()))
        elif k < 0.95:
            self.put('addu $%s, $%s, $%s' % (self.reg(), self.r.choice(['t0', 'v0']), self.reg()))
        else:
            self.put('nop')

    def slot(self):
        if 'slotload' in self.without:
            self.alu()
            return
        # A delay slot takes exactly one word: a kind left out emits none, so draw again.
        n = len(self.lines)
        while len(self.lines) == n:
            self.word()

    def words(self, n):
        for _ in range(n):
            self.word()

    def body(self, top, blocks):
        r = self.r
        for _ in range(blocks):
            self.words(r.randint(0, 5))
            k = r.random()
            if k < 0.35 and 'branch' not in self.without:
                to = self.label()
                cond = r.choice(['beq $zero, $zero', 'bne $%s, $zero' % self.reg(),
                                 'beq $%s, $%s' % (self.reg(), self.reg()), 'bgez $%s' % self.reg(),
                                 'blez $%s' % self.reg()])
                self.put('%s, %s' % (cond, to))
                self.slot()
                self.words(r.randint(0, 4))
                self.lines.append(to + ':')
            elif k < 0.55 and top and 'call' not in self.without:
                self.put('jal leaf%d' % r.randint(0, LEAVES - 1))
                self.slot()
            elif k < 0.6 and top and 'call' not in self.without:
                self.put('la $a3, leaf%d' % r.randint(0, LEAVES - 1))
                self.put('jalr $a3')
                self.slot()

    def write(self):
        r = self.r
        self.lines += ['    .set noreorder', '    .set noat', '    .text', '    .balign 16',
                       '    .globl random_blocks', 'random_blocks:']
        for text in ['addiu $sp, $sp, -16', 'sw $ra, 0($sp)', 'sw $s7, 4($sp)', 'sw $s0, 8($sp)', 'sw $s1, 12($sp)',
                     'lui $t1, 0x1F80', 'lui $t6, 0xBFC0', 'la $s7, random_scratch', 'move $s2, $a0']:
            self.put(text)
        self.lines.append('rounds:')
        self.body(True, r.randint(6, 14))
        for text in ['addiu $s2, $s2, -1', 'bgtz $s2, rounds', 'nop', 'lw $ra, 0($sp)', 'lw $s7, 4($sp)',
                     'lw $s0, 8($sp)', 'lw $s1, 12($sp)', 'addu $v0, $t2, $t3', 'addu $v0, $v0, $t4', 'jr $ra',
                     'addiu $sp, $sp, 16']:
            self.put(text)
        for i in range(LEAVES):
            self.lines += ['    .balign %d' % r.choice([4, 8, 16]), 'leaf%d:' % i]
            self.body(False, r.randint(1, 4))
            self.put('jr $ra')
            self.slot()
        self.lines += ['    .data', '    .balign 16', 'random_scratch:', '    .space 64']
        return '\n'.join(self.lines) + '\n'


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('seed', type=int)
    ap.add_argument('out')
    ap.add_argument('--without', default='')
    a = ap.parse_args()
    text = Program(a.seed, set(k for k in a.without.split(',') if k)).write()
    with open(a.out, 'w') as f:
        f.write('# Written by random_blocks.py (seed %d%s); do not edit.\n' %
                (a.seed, ', without ' + a.without if a.without else '') + text)


if __name__ == '__main__':
    main()
