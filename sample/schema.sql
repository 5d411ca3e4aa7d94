-- The sales tables of a store, for the database of the store and for the copy on the central
-- server alike (both are made from this file). Character set NONE: names and texts are stored
-- as the point-of-sale program writes them, Big5 bytes included.
--
-- SAL_DATE is the date text of the store, yyyy/mm/dd, compared with the date typed on the
-- command line and written back into DELETE statements exactly as stored, so it is text, not a
-- DATE. The sales tables have primary keys: an upload that arrived twice is refused by the
-- server instead of doubling a day.
--
-- Plain statements only, each ending with a semicolon, and no quote marks in comments, so that
-- isql-fb and a runner that splits the text at semicolons both accept the file.

CREATE TABLE STOCK_ITEM (
    STOCK_ID      VARCHAR(10) NOT NULL,
    STOCK_NAME    VARCHAR(40),
    UPLOAD_YN     CHAR(1),
    CONSTRAINT PK_STOCK_ITEM PRIMARY KEY (STOCK_ID)
);

-- Master bills (sales) and their lines.
CREATE TABLE SAL_MASTER (
    MASTERBILLID  VARCHAR(20) NOT NULL,
    STOCK_ID      VARCHAR(10),
    BILL_TIME     TIMESTAMP,
    CUST_NAME     VARCHAR(40),
    ITEM_QTY      INTEGER,
    TOTAL_AMT     NUMERIC(12,2),
    TAX_AMT       NUMERIC(12,2),
    REMARK        BLOB SUB_TYPE TEXT,
    UPLOAD        CHAR(1),
    CONSTRAINT PK_SAL_MASTER PRIMARY KEY (MASTERBILLID)
);

CREATE TABLE SAL_SUB (
    MASTERBILLID  VARCHAR(20) NOT NULL,
    LINE_NO       INTEGER NOT NULL,
    GOODS_ID      VARCHAR(20),
    GOODS_NAME    VARCHAR(40),
    QTY           INTEGER,
    PRICE         NUMERIC(15,4),
    AMOUNT        NUMERIC(12,2),
    DISC_RATE     DOUBLE PRECISION,
    CONSTRAINT PK_SAL_SUB PRIMARY KEY (MASTERBILLID, LINE_NO)
);

-- Master bills of returned goods and their lines.
CREATE TABLE SALBK_MASTER (
    MASTERBILLID  VARCHAR(20) NOT NULL,
    STOCK_ID      VARCHAR(10),
    BILL_TIME     TIMESTAMP,
    CUST_NAME     VARCHAR(40),
    ITEM_QTY      INTEGER,
    TOTAL_AMT     NUMERIC(12,2),
    TAX_AMT       NUMERIC(12,2),
    REMARK        BLOB SUB_TYPE TEXT,
    UPLOAD        CHAR(1),
    CONSTRAINT PK_SALBK_MASTER PRIMARY KEY (MASTERBILLID)
);

CREATE TABLE SALBK_SUB (
    MASTERBILLID  VARCHAR(20) NOT NULL,
    LINE_NO       INTEGER NOT NULL,
    GOODS_ID      VARCHAR(20),
    GOODS_NAME    VARCHAR(40),
    QTY           INTEGER,
    PRICE         NUMERIC(15,4),
    AMOUNT        NUMERIC(12,2),
    DISC_RATE     DOUBLE PRECISION,
    CONSTRAINT PK_SALBK_SUB PRIMARY KEY (MASTERBILLID, LINE_NO)
);

-- Receipts of the day at the tills. SAL_NO begins with MCH_NO, the number of the till.
CREATE TABLE POS_MASTER (
    SAL_DATE      VARCHAR(10) NOT NULL,
    SAL_NO        VARCHAR(16) NOT NULL,
    MCH_NO        VARCHAR(4),
    SAL_TIME      TIMESTAMP,
    CASHIER_ID    CHAR(6),
    CUST_NAME     VARCHAR(40),
    ITEM_QTY      INTEGER,
    TOTAL_AMT     NUMERIC(12,2),
    TAX_AMT       NUMERIC(12,2),
    PAY_TYPE      SMALLINT,
    INVOICE_DATE  DATE,
    MEMO          BLOB SUB_TYPE TEXT,
    SIGNATURE     BLOB SUB_TYPE 0,
    CONSTRAINT PK_POS_MASTER PRIMARY KEY (SAL_DATE, SAL_NO)
);

CREATE TABLE POS_SUB (
    SAL_DATE      VARCHAR(10) NOT NULL,
    SAL_NO        VARCHAR(16) NOT NULL,
    LINE_NO       INTEGER NOT NULL,
    GOODS_ID      VARCHAR(20),
    GOODS_NAME    VARCHAR(40),
    QTY           INTEGER,
    PRICE         NUMERIC(15,4),
    AMOUNT        NUMERIC(12,2),
    DISC_RATE     DOUBLE PRECISION,
    CONSTRAINT PK_POS_SUB PRIMARY KEY (SAL_DATE, SAL_NO, LINE_NO)
);

-- Receipts of special sales (member and wholesale prices).
CREATE TABLE POS_MASTERS (
    SAL_DATE      VARCHAR(10) NOT NULL,
    SAL_NO        VARCHAR(16) NOT NULL,
    MCH_NO        VARCHAR(4),
    SAL_TIME      TIMESTAMP,
    CASHIER_ID    CHAR(6),
    CUST_NAME     VARCHAR(40),
    ITEM_QTY      INTEGER,
    TOTAL_AMT     NUMERIC(12,2),
    TAX_AMT       NUMERIC(12,2),
    PAY_TYPE      SMALLINT,
    MEMO          BLOB SUB_TYPE TEXT,
    CONSTRAINT PK_POS_MASTERS PRIMARY KEY (SAL_DATE, SAL_NO)
);

CREATE TABLE POS_SUBS (
    SAL_DATE      VARCHAR(10) NOT NULL,
    SAL_NO        VARCHAR(16) NOT NULL,
    LINE_NO       INTEGER NOT NULL,
    GOODS_ID      VARCHAR(20),
    GOODS_NAME    VARCHAR(40),
    QTY           INTEGER,
    PRICE         NUMERIC(15,4),
    AMOUNT        NUMERIC(12,2),
    DISC_RATE     DOUBLE PRECISION,
    CONSTRAINT PK_POS_SUBS PRIMARY KEY (SAL_DATE, SAL_NO, LINE_NO)
);

-- Voided receipts.
CREATE TABLE POS_MASTERD (
    SAL_DATE      VARCHAR(10) NOT NULL,
    SAL_NO        VARCHAR(16) NOT NULL,
    MCH_NO        VARCHAR(4),
    SAL_TIME      TIMESTAMP,
    VOID_TIME     TIMESTAMP,
    CASHIER_ID    CHAR(6),
    VOID_REASON   VARCHAR(40),
    ITEM_QTY      INTEGER,
    TOTAL_AMT     NUMERIC(12,2),
    TAX_AMT       NUMERIC(12,2),
    MEMO          BLOB SUB_TYPE TEXT,
    CONSTRAINT PK_POS_MASTERD PRIMARY KEY (SAL_DATE, SAL_NO)
);

CREATE TABLE POS_SUBD (
    SAL_DATE      VARCHAR(10) NOT NULL,
    SAL_NO        VARCHAR(16) NOT NULL,
    LINE_NO       INTEGER NOT NULL,
    GOODS_ID      VARCHAR(20),
    GOODS_NAME    VARCHAR(40),
    QTY           INTEGER,
    PRICE         NUMERIC(15,4),
    AMOUNT        NUMERIC(12,2),
    DISC_RATE     DOUBLE PRECISION,
    CONSTRAINT PK_POS_SUBD PRIMARY KEY (SAL_DATE, SAL_NO, LINE_NO)
);
